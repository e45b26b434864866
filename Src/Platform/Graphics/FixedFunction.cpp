// The fixed-function pipeline as generated GLSL: a vertex program per
// FixedVertexKey (transform, material colours, texture-coordinate generation
// and transforms, vertex fog, point size, clip planes) and a pixel program per
// FixedPixelKey (the texture stages, specular, fog, alpha test). The device
// caches both by key.
//
// Lighting is Direct3D's with no light enabled: emissive plus the ambient
// light times the ambient material; alpha from the diffuse material source.
// A stage without a texture reads TEXTURE as opaque white.
#include "Platform/Graphics/Device.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Vask::Gfx {
namespace {

// Both programs paste in this one text, so the vertex and pixel sides agree on the layout. It
// holds nothing but mat4 and vec4 members, for which std140 adds no padding: textureMatrix starts
// at byte 256, materialDiffuse at 768, and the whole block is 992 bytes. Whatever fills binding 1
// has to follow the same order, so a member added or moved here shifts every offset after it.
const char* FixedBlockSource()
{
    return R"(layout(std140, binding = 1) uniform VaskFixed {
    mat4 worldViewProjection;
    mat4 worldView;
    mat4 world;
    mat4 normalMatrix;
    mat4 textureMatrix[8];
    vec4 materialDiffuse;
    vec4 materialAmbient;
    vec4 materialSpecular;
    vec4 materialEmissive;
    vec4 ambient;
    vec4 textureFactor;
    vec4 stageConstant[8];
} ff;
)";
}

// The attribute lets the compiler check the arguments against a literal format. It cannot check a
// format that is picked at run time, such as the one from PaddedCoordinate.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Builds one short piece of GLSL. The result is cut at 511 characters without any sign of it, so
// longer text has to be joined with += in several pieces, as the builders below do.
std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// A material colour from its source (D3DMCS_*), falling back to the material
// when the vertex has no such colour.
std::string MaterialSource(const FixedVertexKey& k, uint8_t source, const char* material)
{
    // The vertex colour counts only when vertex colours are switched on, the source names it and
    // the vertex really carries it. Without the last test the program would name an input that was
    // not declared, and would not compile.
    if (k.colorVertex && source == D3DMCS_COLOR1 && k.hasColor0)
        return "a_Color0";
    if (k.colorVertex && source == D3DMCS_COLOR2 && k.hasColor1)
        return "a_Color1";
    return std::string("ff.") + material;
}

// The result is a printf format with one %s for the attribute name. For two components and
// a_TexCoord0 it becomes vec4(a_TexCoord0.xy, 1.0, 0.0). The 1 in third place is what lets the
// third row of values in a 2D texture matrix act as a translation. OpenGL itself would fill a
// missing third component with 0 and the fourth with 1.
const char* PaddedCoordinate(int size)
{
    // Direct3D extends a coordinate with 1 after its last component and 0 beyond.
    switch (size) {
    case 1: return "vec4(%s.x, 1.0, 0.0, 0.0)";
    case 2: return "vec4(%s.xy, 1.0, 0.0)";
    case 3: return "vec4(%s.xyz, 1.0)";
    default: return "%s";
    }
}

}  // namespace

// Collects what the stages need first, then writes declarations, then main. Declarations and uses
// are decided by the same key fields in separate places, so a change to one has to be matched in
// the other. Two equal keys must give equal text, because the device caches the program by key;
// nothing but the key may steer the choices here.
GLuint BuildFixedVertexProgram(const FixedVertexKey& k)
{
    std::string s = "#version 450 core\n";
    s += CommonBlockSource();
    s += FixedBlockSource();
    // Vertices with positionT arrive already in screen space. For them lighting, generated
    // coordinates, eye-space values and the world position are all left out, and the matrices of
    // the block are used for texture coordinates alone.
    const bool transformed = !k.positionT;
    bool needEye = false, needNormal = false;
    uint32_t sets = 0;
    // Finds the inputs before anything is written. Generation modes 2 and up read the eye
    // position; modes 1, 3 and 4 read the normal. A coordinate set is noted as one bit, so two
    // stages that both use index 0 leave sets at 1 and the attribute is declared once. A set the
    // vertex does not have is not noted and gets a constant later.
    for (int i = 0; i < k.outputs; ++i) {
        const int generate = transformed ? k.stage[i].generate : 0;
        if (generate == 0 && k.texCoordSize[k.stage[i].index])
            sets |= 1u << k.stage[i].index;
        needEye = needEye || generate >= 2;
        needNormal = needNormal || generate == 1 || generate >= 3;
    }
    // Vertex fog and point scaling measure distance from the eye, so they need the eye position
    // even when no stage generates coordinates from it.
    needEye = transformed && (needEye || k.fogVertexMode || k.pointScale);
    s += "layout(location = 0) in vec4 a_Position;\n";
    if (transformed && k.hasNormal && needNormal)
        s += "layout(location = 3) in vec3 a_Normal;\n";
    if (k.hasPointSize)
        s += "layout(location = 4) in float a_PointSize;\n";
    if (k.hasColor0)
        s += "layout(location = 5) in vec4 a_Color0;\n";
    if (k.hasColor1)
        s += "layout(location = 6) in vec4 a_Color1;\n";
    // Set n is read from attribute location 8 + n, so set 2 comes in at location 10. The vertex
    // input setup has to bind to the same numbers.
    for (int set = 0; set < 8; ++set)
        if (sets & (1u << set))
            s += Format("layout(location = %d) in vec4 a_TexCoord%d;\n", 8 + set, set);
    // A separately linked vertex program has to redeclare the built-in outputs it writes. Six clip
    // distances are declared whatever the mask says.
    s += "out gl_PerVertex { vec4 gl_Position; float gl_PointSize; float gl_ClipDistance[6]; };\n";
    const char* flat = k.flatShade ? "flat " : "";
    // The output locations are the contract with the pixel program: 0 and 1 for the colours, 2 + i
    // for stage i and 10 for fog. With eight stages the coordinates fill 2 to 9, just below fog.
    // The pixel program finds its inputs by these numbers.
    s += Format("layout(location = 0) %sout vec4 v_Color0;\n", flat);
    s += Format("layout(location = 1) %sout vec4 v_Color1;\n", flat);
    for (int i = 0; i < k.outputs; ++i)
        s += Format("layout(location = %d) out vec4 v_TexCoord%d;\n", 2 + i, i);
    s += "layout(location = 10) out float v_Fog;\n";
    // The helper guards the division: when the reflected vector is (0, 0, 1), m is 0 and the
    // centre of the map, 0.5 and 0.5, is returned.
    if (transformed && needNormal)
        s += R"(vec2 vask_SphereMap(vec3 eye, vec3 normal)
{
    vec3 r = reflect(normalize(eye), normal);
    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z - 1.0) * (r.z - 1.0));
    return m > 0.0 ? vec2(r.x / m + 0.5, -r.y / m + 0.5) : vec2(0.5);
}
)";
    s += "void main()\n{\n";
    // Undoes the projection the application has already done. The input w is 1/w, so its
    // reciprocal gives back w, with 1 used when it is 0. The formula needs viewport.z and
    // viewport.w to be the reciprocals of width and height: leaving the half-pixel shift aside, x
    // = 400 in an 800 wide viewport at 0 gives 400 / 800 * 2 - 1 = 0, the centre. Multiplying by w
    // again cancels the later division and keeps texture interpolation perspective-correct.
    if (!transformed) {
        // Screen coordinates with 1/w: back into clip space for this viewport.
        s += R"(    vec4 p = a_Position;
    float w = p.w != 0.0 ? 1.0 / p.w : 1.0;
    vec2 ndc = vec2(((p.x + vask.halfPixel.z) - vask.viewport.x) * vask.viewport.z * 2.0 - 1.0,
                    1.0 - ((p.y + vask.halfPixel.z) - vask.viewport.y) * vask.viewport.w * 2.0);
    gl_Position = vec4(ndc * w, p.z * w, w);
)";
    } else {
        s += "    vec4 pos = a_Position;\n    gl_Position = ff.worldViewProjection * pos;\n";
        if (needEye)
            s += "    vec4 eye = ff.worldView * pos;\n";
        if (needNormal) {
            // A stage may ask for the normal when the vertex has none. A zero vector then stands
            // in, so the expressions below still compile, and it is not normalized because that
            // would divide by zero.
            if (k.hasNormal)
                s += "    vec3 normal = normalize(mat3(ff.normalMatrix) * a_Normal);\n";
            else
                s += "    vec3 normal = vec3(0.0);\n";
            if (!needEye)
                s += "    vec4 eye = ff.worldView * pos;\n";
        }
    }
    // Colours.
    if (transformed && k.lighting) {
        // Each material colour may come from a vertex colour or from the uniform block. Only the
        // alpha of the diffuse source survives, since no light adds a diffuse term.
        s += "    vec4 mDiffuse = " + MaterialSource(k, k.diffuseSource, "materialDiffuse") + ";\n";
        s += "    vec4 mAmbient = " + MaterialSource(k, k.ambientSource, "materialAmbient") + ";\n";
        s += "    vec4 mEmissive = " + MaterialSource(k, k.emissiveSource, "materialEmissive") + ";\n";
        s += "    v_Color0 = clamp(vec4(mEmissive.rgb + ff.ambient.rgb * mAmbient.rgb, mDiffuse.a), 0.0, 1.0);\n";
        s += "    v_Color1 = vec4(0.0);\n";
    } else {
        // Without lighting the vertex colours pass straight through. A missing diffuse colour
        // becomes opaque white, which leaves a modulated texture unchanged, and a missing specular
        // colour becomes zero, which adds nothing.
        s += k.hasColor0 ? "    v_Color0 = a_Color0;\n" : "    v_Color0 = vec4(1.0);\n";
        s += k.hasColor1 ? "    v_Color1 = a_Color1;\n" : "    v_Color1 = vec4(0.0);\n";
    }
    // Texture coordinates, one output per stage.
    for (int i = 0; i < k.outputs; ++i) {
        const FixedVertexKey::Stage& st = k.stage[i];
        // Screen-space vertices take no generated coordinates, so the mode is forced to 0 exactly
        // as in the loop that gathered the inputs. The two must agree, or main would use a normal
        // or eye variable that was never written.
        const int generate = transformed ? st.generate : 0;
        std::string t;
        switch (generate) {
        case 1: t = "vec4(normal, 1.0)"; break;
        case 2: t = "vec4(eye.xyz, 1.0)"; break;
        case 3: t = "vec4(reflect(normalize(eye.xyz), normal), 1.0)"; break;
        case 4: t = "vec4(vask_SphereMap(eye.xyz, normal), 0.0, 1.0)"; break;
        default: {
            // Three cases: no such set gives a constant, a set with a transform is extended by
            // Direct3D's rule before the matrix, and a set without one is passed as it is, with
            // OpenGL's own filling of 0, 0, 1 for the missing components.
            const int size = k.texCoordSize[st.index];
            const std::string input = Format("a_TexCoord%d", st.index);
            if (size == 0)
                t = "vec4(0.0, 0.0, 0.0, 1.0)";
            else if (st.transform)
                t = Format(PaddedCoordinate(size), input.c_str());
            else
                t = input;
            break;
        }
        }
        // The matrix is chosen by stage number, not by coordinate set, so two stages can read set
        // 0 and still move it differently.
        if (st.transform)
            s += Format("    v_TexCoord%d = ff.textureMatrix[%d] * %s;\n", i, i, t.c_str());
        else
            s += Format("    v_TexCoord%d = %s;\n", i, t.c_str());
    }
    // Fog: per vertex, or the specular alpha of screen-space vertices.
    if (!transformed)
        s += k.hasColor1 ? "    v_Fog = a_Color1.a;\n" : "    v_Fog = 1.0;\n";
    else if (k.fogVertexMode)
        s += Format("    v_Fog = vask_FogFactor(%d, %s);\n", k.fogVertexMode,
                    k.rangeFog ? "length(eye.xyz)" : "abs(eye.z)");
    else
        s += "    v_Fog = 1.0;\n";
    // Point size.
    s += k.hasPointSize ? "    float size = a_PointSize;\n" : "    float size = vask.pointSize.x;\n";
    // The size falls with the square root of a quadratic in the eye distance. With factors 0, 0, 1
    // and d = 4 the root is sqrt(1 / 16) = 0.25, a quarter of the near size. The 1e-20 floor keeps
    // the division finite when all factors or the distance are zero. The limits are applied
    // afterwards, so they hold for scaled sizes too.
    if (transformed && k.pointScale)
        s += R"(    float d = length(eye.xyz);
    size = vask.pointScale.w * size *
           sqrt(1.0 / max(vask.pointScale.x + vask.pointScale.y * d + vask.pointScale.z * d * d, 1e-20));
)";
    s += "    gl_PointSize = clamp(size, vask.pointSize.y, vask.pointSize.z);\n";
    // User clip planes are in world space for the fixed pipeline.
    if (k.clipMask) {
        // Declared only when a plane is in use, because the lines below are its only reader.
        if (transformed)
            s += "    vec4 worldPosition = ff.world * pos;\n";
        // Each plane in the mask gets a distance, since OpenGL leaves an unwritten one undefined.
        // Mask 5 writes distances 0 and 2. Screen-space vertices have no world position, so they
        // get 1.0, which lies inside every plane.
        for (int i = 0; i < MAX_CLIP_PLANES; ++i)
            if (k.clipMask & (1 << i))
                s += transformed ? Format("    gl_ClipDistance[%d] = dot(vask.clipPlanes[%d], worldPosition);\n", i, i)
                                 : Format("    gl_ClipDistance[%d] = 1.0;\n", i);
    }
    // The shift is multiplied by w because the hardware divides by w afterwards: for w = 4 the
    // position moves by 4h and ends up moved by h on screen. Screen-space vertices had their shift
    // added before the conversion, so they are left out here.
    if (transformed)
        s += "    gl_Position.xy += vask.halfPixel.xy * gl_Position.w;\n";
    s += "}\n";
    const char* sources[] = {s.c_str()};
    return CompileProgram(GL_VERTEX_SHADER, sources, 1, "fixed-function vertex program");
}

namespace {

// Turns a D3DTA_* value into a GLSL expression of type vec4. The result is always a plain name, an
// indexed member or something in brackets, so Operation can append .rgb or .a directly. Texture
// with both modifiers gives (vec4(1.0) - vec4(tex.a)). D3DTA_CURRENT and unknown selectors fall
// into the default.
std::string Argument(uint8_t arg, int stage)
{
    std::string base;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "diffuse"; break;
    case D3DTA_TEXTURE: base = "tex"; break;
    case D3DTA_TFACTOR: base = "ff.textureFactor"; break;
    case D3DTA_SPECULAR: base = "specular"; break;
    case D3DTA_TEMP: base = "temp"; break;
    case D3DTA_CONSTANT: base = Format("ff.stageConstant[%d]", stage); break;
    default: base = "current"; break;
    }
    if (arg & D3DTA_ALPHAREPLICATE)
        base = "vec4(" + base + ".a)";
    if (arg & D3DTA_COMPLEMENT)
        base = "(vec4(1.0) - " + base + ")";
    return base;
}

// Tells whether an operation reads argument 0, 1 or 2. Only the two three-operand operations read
// argument 0. TrimFixedPixelKey erases whatever this denies, so an operation added to Operation
// that reads argument 0 has to be listed here as well.
bool UsesArgument(uint8_t op, int which)
{
    switch (op) {
    case D3DTOP_SELECTARG1: return which == 1;
    case D3DTOP_SELECTARG2: return which == 2;
    case D3DTOP_MULTIPLYADD:
    case D3DTOP_LERP: return true;
    default: return which != 0;
    }
}

bool ReadsTexture(uint8_t op, uint8_t arg0, uint8_t arg1, uint8_t arg2)
{
    if (op == D3DTOP_DISABLE)
        return false;
    // These two blend by the texture's alpha without naming it as an argument, so the argument
    // check below would miss them.
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM)
        return true;
    const uint8_t args[3] = {arg0, arg1, arg2};
    for (int i = 0; i < 3; ++i)
        if (UsesArgument(op, i) && (args[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE)
            return true;
    return false;
}

// The expression of one operation on one channel group (".rgb" or ".a").
std::string Operation(uint8_t op, uint8_t arg0, uint8_t arg1, uint8_t arg2, int stage, const char* ch, bool color)
{
    // The argument strings are built for all three, used or not; building one has no effect on the
    // program. a1Alpha is a single float even in the colour case, which GLSL spreads over the
    // three components.
    const std::string a0 = Argument(arg0, stage) + ch;
    const std::string a1 = Argument(arg1, stage) + ch;
    const std::string a2 = Argument(arg2, stage) + ch;
    const std::string a1Alpha = Argument(arg1, stage) + ".a";
    switch (op) {
    // The results need no outer brackets because the caller assigns them whole. Values may leave 0
    // to 1 here and are clamped once at the end of the stage. In the mix forms the second argument
    // comes first, so a factor of 1 picks argument 1. As numbers, ADDSMOOTH of 0.5 and 0.5 gives
    // 0.75, and ADDSIGNED of the same gives 0.5.
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "(" + a1 + " * " + a2 + ") * 2.0";
    case D3DTOP_MODULATE4X: return "(" + a1 + " * " + a2 + ") * 4.0";
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", ff.textureFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", current.a)";
    // These four combine colour with alpha and have no meaning for the alpha channel alone, where
    // argument 1 passes through. That also keeps the vec3 in the last of them out of a float
    // expression.
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return color ? a1 + " + " + a1Alpha + " * " + a2 : a1;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return color ? a1 + " * " + a2 + " + " + a1Alpha : a1;
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return color ? "(1.0 - " + a1Alpha + ") * " + a2 + " + " + a1 : a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
        return color ? "(vec3(1.0) - " + a1 + ") * " + a2 + " + " + a1Alpha : a1;
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    // Operations without a case here leave the running colour as it was.
    default: return std::string("current") + ch;
    }
}

}  // namespace

// Clears the fields that cannot influence the generated program, so that keys differing only there
// become equal and share one program. A stage that selects argument 1, for example, loses whatever
// value was left in argument 2. It must run before the key is looked up, and must not clear
// anything BuildFixedPixelProgram still reads.
void TrimFixedPixelKey(FixedPixelKey& key)
{
    for (int i = 0; i < key.stages; ++i) {
        FixedPixelKey::Stage& st = key.stage[i];
        uint8_t* colorArgs[3] = {&st.colorArg0, &st.colorArg1, &st.colorArg2};
        uint8_t* alphaArgs[3] = {&st.alphaArg0, &st.alphaArg1, &st.alphaArg2};
        for (int a = 0; a < 3; ++a) {
            if (!UsesArgument(st.colorOp, a))
                *colorArgs[a] = 0;
            if (st.alphaOp == D3DTOP_DISABLE || !UsesArgument(st.alphaOp, a))
                *alphaArgs[a] = 0;
        }
        const bool samples = ReadsTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2) ||
                             (st.alphaOp != D3DTOP_DISABLE &&
                              ReadsTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2));
        // A stage that samples nothing gets type 0 whatever texture is bound, so changing that
        // texture needs no other program.
        if (!samples) {
            st.textureType = 0;
            st.projected = 0;
        }
    }
}

// Writes the declarations in a first pass over the stages and the body in a second. The body keeps
// Direct3D's registers as variables: current and temp carry results from stage to stage, while
// diffuse and specular stay as the vertex program gave them.
GLuint BuildFixedPixelProgram(const FixedPixelKey& k)
{
    std::string s = "#version 450 core\n";
    s += CommonBlockSource();
    s += PixelHelpersSource();
    s += FixedBlockSource();
    // The first padding byte of the key carries the point sprite switch. It changes the generated
    // code, so it counts as part of the key and has to be zero for ordinary drawing.
    const bool pointSprite = k.pad[0] != 0;
    const char* flat = k.flatShade ? "flat " : "";
    s += Format("layout(location = 0) %sin vec4 v_Color0;\n", flat);
    s += Format("layout(location = 1) %sin vec4 v_Color1;\n", flat);
    bool samples[MAX_STAGES] = {};
    for (int i = 0; i < k.stages; ++i) {
        const FixedPixelKey::Stage& st = k.stage[i];
        const bool colorReads = ReadsTexture(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2);
        const bool alphaReads = st.alphaOp != D3DTOP_DISABLE &&
                                ReadsTexture(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2);
        // A sampler is declared only if a texture is present and an operation reads it. A stage
        // that reads TEXTURE with type 0 is not sampled and sees white.
        samples[i] = st.textureType && (colorReads || alphaReads);
        if (!samples[i])
            continue;
        // Point sprites take their coordinate from gl_PointCoord, so the interpolated input would
        // go unused.
        if (!pointSprite)
            s += Format("layout(location = %d) in vec4 v_TexCoord%d;\n", 2 + i, i);
        const char* type = st.textureType == 2 ? "samplerCube" : st.textureType == 3 ? "sampler3D" : "sampler2D";
        s += Format("layout(binding = %d) uniform %s s_Texture%d;\n", i, type, i);
    }
    if (k.fog)
        s += "layout(location = 10) in float v_Fog;\n";
    s += "layout(location = 0) out vec4 o_Color;\n";
    s += "void main()\n{\n    vec4 diffuse = v_Color0;\n    vec4 specular = v_Color1;\n"
         "    vec4 current = diffuse;\n    vec4 temp = vec4(0.0);\n    vec4 tex = vec4(1.0);\n";
    for (int i = 0; i < k.stages; ++i) {
        const FixedPixelKey::Stage& st = k.stage[i];
        // The braces give every stage its own scope, so result and dot3 can be declared again in
        // the next one.
        s += Format("    { // stage %d\n", i);
        if (samples[i]) {
            const std::string c = pointSprite ? "vec4(gl_PointCoord, 0.0, 1.0)" : Format("v_TexCoord%d", i);
            const char* components = st.textureType == 1 ? "xy" : "xyz";
            std::string coordinate = c + "." + components;
            // projected is the number of the component to divide by, counted from 1. With 3 on a
            // 2D texture in stage 0 the coordinate becomes (v_TexCoord0.xy / v_TexCoord0.z); 0
            // means no division.
            if (st.projected)
                coordinate = "(" + coordinate + " / " + c + "." + "xyzw"[st.projected - 1] + ")";
            s += Format("    tex = texture(s_Texture%d, %s);\n", i, coordinate.c_str());
        } else {
            // tex lives outside the stage blocks, so it is set back to white here; otherwise the
            // texel of an earlier stage would show through.
            s += "    tex = vec4(1.0);\n";
        }
        // A dot product as the colour operation fills all four components, so the stage's alpha
        // operation is not looked at. Subtracting 0.5 and multiplying by 4 treats the inputs as
        // vectors from -1 to 1: two values of (0.5, 0.5, 1.0) give 4 * 0.25 = 1.
        if (st.colorOp == D3DTOP_DOTPRODUCT3) {
            s += Format("    float dot3 = clamp(4.0 * dot(%s.rgb - 0.5, %s.rgb - 0.5), 0.0, 1.0);\n",
                        Argument(st.colorArg1, i).c_str(), Argument(st.colorArg2, i).c_str());
            s += "    vec4 result = vec4(dot3);\n";
        } else {
            s += "    vec4 result;\n";
            s += "    result.rgb = " +
                 Operation(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2, i, ".rgb", true) + ";\n";
            // With the alpha operation disabled the alpha of the previous stage is kept, even when
            // the result goes to temp.
            if (st.alphaOp == D3DTOP_DISABLE)
                s += "    result.a = current.a;\n";
            else if (st.alphaOp == D3DTOP_DOTPRODUCT3)
                s += Format("    result.a = clamp(4.0 * dot(%s.rgb - 0.5, %s.rgb - 0.5), 0.0, 1.0);\n",
                            Argument(st.alphaArg1, i).c_str(), Argument(st.alphaArg2, i).c_str());
            else
                s += "    result.a = " +
                     Operation(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2, i, ".a", false) + ";\n";
        }
        // Writing to temp leaves current untouched, so the next stage still sees the earlier
        // result there. The clamp bounds the doubled and quadrupled operations.
        s += st.resultTemp ? "    temp = clamp(result, 0.0, 1.0);\n" : "    current = clamp(result, 0.0, 1.0);\n";
        s += "    }\n";
    }
    s += "    vec4 c = current;\n";
    if (k.specular)
        s += "    c.rgb = clamp(c.rgb + specular.rgb, 0.0, 1.0);\n";
    // A fog factor of 1 keeps the pixel and 0 gives pure fog colour; 0.25 leaves a quarter of the
    // pixel. Specular is added before this so that fog covers it too, and alpha is not changed by
    // either.
    if (k.fog)
        s += "    c.rgb = mix(vask.fogColor.rgb, c.rgb, vask_PixelFog(v_Fog));\n";
    // The test takes the final alpha, which specular and fog leave alone.
    if (k.alphaTest)
        s += "    vask_AlphaTest(c.a);\n";
    s += "    o_Color = c;\n}\n";
    const char* sources[] = {s.c_str()};
    return CompileProgram(GL_FRAGMENT_SHADER, sources, 1, "fixed-function pixel program");
}

}  // namespace Vask::Gfx
