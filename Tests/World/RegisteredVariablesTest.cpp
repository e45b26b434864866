/*
 * Checks that seven console variables are registered under their names with the expected types and
 * defaults, and that they lead the global variable list in table order. One pass over the table
 * tests lookup, type and value while collecting names for the final order check.
 */
#include "Core/ConVar.h"
#include "RenderSystem/ShaderFX.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using Vask::ConVar;

struct Registered {
    const ConVar* variable;
    const char* name;
    ConVar::Type type;
    float value;  // bool and int as numbers
};

// Brings the three kinds of value to float so that one table column can hold every default: true
// becomes 1, an int is converted, and other types are read with GetFloat.
float ValueOf(const ConVar& v)
{
    switch (v.GetType()) {
    case ConVar::TYPE_BOOL:
        return v.GetBool() ? 1.0f : 0.0f;
    case ConVar::TYPE_INT:
        return static_cast<float>(v.GetInt());
    default:
        return v.GetFloat();
    }
}

// The variables of the render server and the scene, with their types and
// defaults, in the order "listv" shows them.
TEST(RegisteredVariables, RenderAndSceneVariablesWithTheirDefaultsInListOrder)
{
    const Registered expected[] = {
        {&Vask::r_shadercache, "r_shadercache", ConVar::TYPE_BOOL, 1.0f},
        {&Vask::r_shaderusecache, "r_shaderusecache", ConVar::TYPE_BOOL, 1.0f},
        {&Vask::r_shfxusecache, "r_shfxusecache", ConVar::TYPE_BOOL, 0.0f},
        {&Vask::r_shader_print_notfound, "r_shader_print_notfound", ConVar::TYPE_BOOL, 0.0f},
        {&Vask::r_occl_planes, "r_occl_planes", ConVar::TYPE_BOOL, 1.0f},
        {&Vask::r_occl_reject, "r_occl_reject", ConVar::TYPE_FLOAT, 0.15f},
        {&Vask::r_bumpenabled, "r_bumpenabled", ConVar::TYPE_BOOL, 1.0f},
    };
    std::vector<std::string> listed;
    for (const ConVar* v = Vask::GetFirstConVar(); v; v = v->GetNext())
        listed.emplace_back(v->GetName());
    std::vector<std::string> names;
    for (const Registered& r : expected) {
        // Looking up the upper-case form, such as R_OCCL_PLANES, shows that FindConVar ignores
        // case.
        std::string upper = r.name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(Vask::FindConVar(upper.c_str()), r.variable) << r.name;
        EXPECT_EQ(r.variable->GetType(), r.type) << r.name;
        EXPECT_EQ(ValueOf(*r.variable), r.value) << r.name;
        names.emplace_back(r.name);
    }
    // Only the first seven listed names are compared, so variables registered after them do not
    // matter.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(names.size())), names);
}

}  // namespace
