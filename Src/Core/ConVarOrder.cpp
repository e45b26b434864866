/*
 * Gives each console variable named in a fixed table its index there, which ConVar::Register uses
 * as the sort key of the global list. The listed variables therefore stand in table order,
 * whatever order their static objects are constructed in. The table holds names alone; types and
 * values come from the variables themselves.
 */
#include "Core/ConVarOrder.h"

#include "Core/ConVar.h"

namespace Vask {

namespace {

// The position in the table is the place: "r_shadercache" has 0, "r_shfxusecache" 2 and "c_noammo"
// 4. If "c_noammo" registers first, "r_shfxusecache" is still linked in before it. Moving an entry
// changes the order in which every walk over the list meets that variable. An entry without a
// variable does no harm, since places are only compared and gaps between them mean nothing. The
// array consists of pointers to literals and needs no constructor, so it is ready when static
// variables register.
const char* const STATIC_CONVARS[] = {
    "r_shadercache", "r_shaderusecache", "r_shfxusecache", "r_shader_print_notfound", "c_noammo",
    "cl_useforcethrow", "cl_mapcanmove", "cl_tracecombat", "g_blood", "g_bloodtime", "g_maxblood",
    "g_headcloth", "g_decaltime", "cl_dcamoff", "d_fps", "d_wf", "cl_viewdist", "cl_fogfactor",
    "cl_subtitles", "cl_sound_loc", "cl_pause", "hud_heartbeat", "map_lw", "map_lh", "map_lx", "map_ly",
    "map_swapxz", "r_hud", "r_hudcsf", "hud_mapzoom", "hud_mapvision", "hud_mapalpha", "hud_mapactoralpha",
    "hud_mapvisionline", "hud_mapvector", "hud_mapvisionstorestate", "hud_mapvisionquality",
    "hud_mapplayervision", "hud_mapplayervisiondistance", "hud_mapplayervisionfov", "hud_mapminisize",
    "hud_mapgreyvision", "hud_pricel", "hud_pricelusesize", "hud_draw_ai_groups", "hud_mapactorradius",
    "cl_skiprolik", "cl_camplayer", "cl_freectrl", "cl_vadudava", "g_levelsdir", "ph_SuspTestValue",
    "ph_SuspTest", "d", "e", "hl", "ll", "cl_vehicle_camera_radius", "ph_rdollbc", "ph_damp_coeff",
    "ph_water_viscosity", "ph_water_squared_viscosity", "ph_water_angular_viscosity", "ph_water_density",
    "ph_water_wet_time", "ph_vs_max", "ph_vs_rcoeff", "ph_draw_vehicle_shape", "ph_show_velocity",
    "ph_draw_road_noise", "r_refltexsize", "r_refrtexsize", "r_vfogtexsize", "r_wfloor2",
    "r_maxdecalskinnedfaces", "r_occl_planes", "r_occl_reject", "ph_iterations", "ph_fps", "ph_ragdoll_fps",
    "ph_gravity", "ph_actor_gravity", "ph_vehicle_gravity", "ph_erp", "ph_rdollsc", "ph_quickstep",
    "ph_vehicle_erp", "ph_vehicle_cfm", "ph_ragdoll_erp", "ph_ragdoll_cfm", "ph_adamp", "ph_mass_limit",
    "ph_trace_test", "r_brushes", "r_dynamic", "r_sky", "r_terrain", "r_bumpenabled", "r_decalbias",
    "r_decals", "r_shadowbias", "r_occlusion", "r_animfoliage", "r_glow", "r_glowstrength", "r_glow_r",
    "r_glow_g", "r_glow_b", "r_dof", "r_dofsky", "r_additiveblur", "r_switchlod", "r_tex_filter",
    "r_nearclip", "r_farclip", "r_lodfactor", "r_fogfactor", "r_lscissor", "r_clippl", "r_waterreflections",
    "r_waterrefractions", "r_vfogdither", "r_vfog", "r_shadowvolumes", "r_shadowzfail", "r_shadowmapsize",
    "r_shadowmaplimit", "r_flares", "r_motionblurenabled", "r_motionblur", "r_rimsunlightfactor",
    "r_rimsunlightpower", "r_rimlighting", "d_view_static_physics", "d_view_simple_ode",
    "d_view_actors_physics", "d_view_bbox", "d_showsm", "d_showlights", "d_view_cshape", "d_view_ragdoll",
    "d_view_collision", "d_view_occluders", "d_debugshadows", "d_view_bsp", "d_view_portals",
    "d_view_land_bbox", "r_visusm", "r_detshadow", "r_shadowrecievebias", "r_shadowrecieve", "r_shadows",
    "r_shadowdist", "r_shadowcc", "r_shadowzbias", "r_shadowprojfactor", "r_shadowbrightness",
    "r_shadowsampledif", "r_shadowmapboxf", "r_grass", "r_grassdist", "r_grassdetail", "r_veg", "r_sortveg",
    "r_vegalpha", "r_vegbatches_lod0", "r_vegbatches_lod1", "r_vegalphazw", "r_vegbendcameraview",
    "ai_save_cheats", "ai_easy_template_filename", "ai_normal_template_filename",
    "ai_hard_template_filename", "ai_expert_template_filename", "ai_minefield_scale", "ai_minefield_barier",
    "ai_npc_do_radius", "ai_dijkstra_pathfind", "ai_enable_voice", "ai_use_idle_sounds",
    "ai_rebuild_scripts", "ai_use_vision_level", "ai_use_grass_vision_level", "ai_report_basenpc_head",
    "ai_report_ai", "ai_fnlog", "ai_fnlog_level", "land_static", "land_maxlod", "land_loddist",
    "l_detailmap_optimize",
};

}  // namespace

// Searches from the front, so the first match decides if a name occurs twice. Register calls it
// when it links a variable in, not when one is initialised again, so the walk through the table is
// not repeated at each use of a variable.
int32_t GetConVarOrder(const char* name)
{
    int32_t index = 0;
    for (const char* entry : STATIC_CONVARS) {
        if (ConsoleNameEquals(entry, name))
            return index;
        ++index;
    }
    // Names outside the table share this one place, and so does a null name, which
    // ConsoleNameEquals matches with nothing. Register keeps equal places in order of arrival, so
    // these variables follow one another as they were registered.
    return CONVAR_UNORDERED;
}

}  // namespace Vask
