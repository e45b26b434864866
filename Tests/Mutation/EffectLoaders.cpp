// Effect scripts, compiled effect files and the state blocks inside them,
// loaded through a render server with a device. The files an effect names
// (its common parent, a pass file, condition effects, a texture and two
// assembly shaders) are written once; only the effect itself is mutated.
#include "MutationRun.h"

#include "Core/RootServer.h"
#include "Core/String.h"
#include "Core/TextScript.h"
#include "Core/VScriptMemoryStream.h"
#include "Platform/Graphics/D3DX/Image.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXIO.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/Texture.h"

#include <cstdio>
#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// Names all seven side files that WriteEffectFiles writes, so a file name added here needs its
// text added there as well. The plain pass uses values declared further up: ALPHAREF = Ref takes
// the int 100 and MATERIALPOWER = Gloss the float 8.
const char* const EFFECT = R"(include_common "test:fx/common.sha"
inheritance_conditions
defaultrenderpass = plain
UseRefractTexture = true
public
{
    vector4 Tint = <1, 0.5, 0.25, 1>
    texture global
}
private
{
    texture detail = "test:fx/detail.dds"
    float Gloss = 8
    int Ref = 100
    vector Axis = <0, 0, 1>
    float Weights[8]
}
conditions
{
    condition <fog|batched> = "test:fx/fog.sha"
}
lods
{
    definelod 1 "test:fx/lod.sha"
}
renderingpass lit
{
    condition
    {
        DirectionalLights = 1
        Specular = true
    }
    private
    {
        vector4 Own = <1, 1, 1, 1>
        texture owntex
    }
    Blendcondition AlphaTestEnabled
    {
        use "test:fx/shared.pass"
    }
    Technique shaded
    {
        validate ShadowBlurEnabled
        Skinning = Hardware
        Pass
        {
            PixelShader = ps_2_0("test:fx/p.psa")
            VertexShader = vs_2_0("test:fx/v.vsa")
            Texture[0] = <diffuse>
            Texture[1] = null
            Texture[2] = <owntex>
            MATERIALDIFFUSE = 255,128,0
            PixelShaderConstant[0] = <Own>
            VertexShaderConstant[10] = LightPosition(1)
            VertexShaderConstant[20] = fx_vs_constantsF(0,4)
            PixelShaderConstant[4] = static<Tint>
            FOGSTART = -2.5
        }
        RestorePass
        {
            ZWRITEENABLE = TRUE
        }
    }
}
renderingpass plain
{
    Technique t
    {
        Pass
        {
            Texture[0] = <detail>
            ALPHAREF = Ref
            MATERIALPOWER = Gloss
            VertexShaderConstant[30] = <Weights>
            PixelShaderConstant[1] = <0.5,0.25,1,2>
            MULTIPLELIGHTS = true
            SKIPLIGHTS = 1
            COLOROP[0] = MODULATE
            MAGFILTER[0] = LINEAR
            ALPHABLENDENABLE = TRUE
            SRCBLEND = SRCALPHA
        }
    }
}
SpecialPass ShadowMask
{
    use "test:fx/shared.pass"
}
)";

// Builds the smallest complete script, one pass with one technique that sets one state. The name
// is the one part that varies, so the fog, lod and base passes and the second seed can be told
// apart.
std::string PlainPass(const char* name)
{
    return std::string("renderingpass ") + name +
           "\n{\n    Technique plain\n    {\n        Pass\n        {\n            ALPHABLENDENABLE = FALSE\n"
           "        }\n    }\n}\n";
}

// The files around the effect, written once.
void WriteEffectFiles()
{
    // Three seed functions call this, so the flag lets whichever runs first do the writing and
    // makes the later calls return at once.
    static bool written = false;
    if (written)
        return;
    written = true;
    Server();
    // Has no renderingpass or SpecialPass header of its own, because it is pulled into a body by
    // "use": in the Blendcondition and ShadowMask of EFFECT, and in the DepthAlpha pass of
    // common.sha below.
    WriteText("fx/shared.pass", "condition\n{\n    PointLights = 1\n}\n"
                                "Technique t\n{\n    Pass\n    {\n        ZWRITEENABLE = FALSE\n    }\n}\n");
    WriteText("fx/fog.sha", PlainPass("fog"));
    WriteText("fx/lod.sha", PlainPass("lod"));
    WriteText("fx/common.sha", PlainPass("base") + "SpecialPass DepthAlpha\n{\n    use \"test:fx/shared.pass\"\n}\n");
    WriteText("fx/v.vsa", "vs_2_0\ndcl_position v0\nm4x4 oPos, v0, c0\n");
    WriteText("fx/p.psa", "ps_2_0\nmov oC0, c0\n");
    D3DX::Image image;
    // No pixel is set: the effect needs a texture file that can be read, not a picture. The image
    // is encoded in memory so that WriteFile can place it beside the scripts.
    image.Allocate(D3DX::ImageFormat::A8R8G8B8, D3DX::IMAGE_TEXTURE, 4, 4, 1, 1, 1);
    Bytes dds;
    D3DX::SaveImageToMemory(image, D3DX::IMAGE_FILE_DDS, dds);
    WriteFile("fx/detail.dds", dds);
}

// Pieces of the script's grammar together with awkward numbers: -1 for an index below the first,
// 65536 for one more than 16 bits hold, and 1e39, which is above the largest float (about 3.4e38).
std::vector<std::string> EffectWords()
{
    return {"{\n", "}\n", "\n", "\"", "<", ">", " = ", "test:fx/shared.pass", "test:fx/fog.sha", "use ",
            "renderingpass ", "Technique ", "Pass\n", "RestorePass\n", "condition\n", "Blendcondition ",
            "private\n", "public\n", "texture ", "float ", "vector4 ", "int ", "[", "]", "(", ")", ",",
            "PixelShader = ", "VertexShader = ", "null", "ps_2_0(\"test:fx/p.psa\")", "-1", "65536", "1e39"};
}

std::vector<Bytes> EffectScriptSeeds()
{
    // The side files have to exist before a seed is loaded, since EFFECT refers to them by name.
    // The second seed stands alone and needs none of them.
    WriteEffectFiles();
    return {TextBytes(EFFECT), TextBytes(PlainPass("only"))};
}

// Loads (and compiles) the effect as a model's material does, then lets go
// of it so that the next mutant is read again.
bool LoadEffectScript(const Bytes& file)
{
    WriteFile("fx/fx.sha", file);
    ShaderFX* fx = LoadShaderFX("test:fx/fx.sha", true);
    // A pointer alone does not mean success, because the default effect also counts as a refusal
    // here. The comparison is made before Release, after which fx must not be used.
    const bool accepted = fx && fx != GetDefaultShaderFX();
    if (fx)
        fx->Release();
    return accepted;
}

// Hands over pointers to the functions and calls none of them, so no file is written while this
// static object is constructed.
const Registration effectScript{{"EffectScript", EffectScriptSeeds, LoadEffectScript, 600, EffectWords}};

// --- compiled effect files -------------------------------------------------------

std::vector<Bytes> EffectBinarySeeds()
{
    WriteEffectFiles();
    // LoadEffectScript writes its mutants under this same name, so the script is written again
    // here to make sure the good text is what gets compiled.
    WriteFile("fx/fx.sha", TextBytes(EFFECT));
    // Without a compiled file there is nothing to mutate, so a failed compile gives an empty list
    // instead of a seed.
    if (!CompileShaderFX("test:fx/fx.sha", nullptr))
        return {};
    String resolved;
    // The compiler takes the aliased name, but the path of the compiled file is derived from the
    // resolved one.
    ResolvePathString("test:fx/fx.sha", &resolved);
    return {ReadFile(ShaderFXBinaryPath(resolved).c_str())};
}

// Reads the compiled form straight from memory into an effect made here with new, without going
// through LoadShaderFX as the script loader does. The effect is therefore deleted directly and not
// released.
bool LoadEffectBinary(const Bytes& file)
{
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    String name;
    ResolvePathString("test:fx/binary.sha", &name);
    auto* fx = new ShaderFX(name);
    const bool accepted = fx->LoadBinary(&stream, "test:fx/binary.shabin");
    // Compile runs only on an effect that was read successfully; a refused one may be partly
    // filled and is just deleted.
    if (accepted)
        fx->Compile(false);
    delete fx;
    // Clears the load-failed flag after a refused mutant too, so that one result does not carry
    // over into the next load.
    SetEffectLoadFailed(false);
    return accepted;
}

const Registration effectBinary{{"EffectBinary", EffectBinarySeeds, LoadEffectBinary, 1500}};

// --- state blocks ---------------------------------------------------------------

ShaderParams& BlockParams()
{
    // One set of parameters serves both the parsing of the seeds and the reading of the mutants.
    // Its three names are the ones the seed blocks mention: Tint, Ref and Gloss.
    static ShaderParams* params = [] {
        auto* p = new ShaderParams();
        p->AddColor("Tint", 0.5f, 0.25f, 1.0f, 1.0f);
        p->AddInt("Ref", 99);
        p->AddFloat("Gloss", 8.0f);
        return p;
    }();
    return *params;
}

TextureArray& BlockTextures()
{
    // Slot 0 gets a texture and slot 1 is left unset, so a block can refer to either kind. Like
    // the parameters, the array is shared by seeds and mutants.
    static TextureArray* textures = [] {
        auto* t = new TextureArray();
        t->Resize(2);
        t->Set(0, "test:fx/detail.dds");
        return t;
    }();
    return *textures;
}

std::vector<Bytes> StateBlockSeeds()
{
    WriteEffectFiles();
    // The first block has shaders with arguments, named parameters and computed constants; the
    // second has null shaders, booleans and filter states. Between them they give the written form
    // quite different contents.
    const std::vector<std::vector<const char*>> blocks = {
        {"PixelShader = ps_2_0(\"test:fx/p.psa\")", "VertexShader = vs_2_0(\"test:fx/v.vsa\",dirlights=1,fog)",
         "Texture[0] = <diffuse>", "Texture[1] = null", "ALPHAREF = Ref", "PixelShaderConstant[2] = <Tint>",
         "VertexShaderConstant[5] = LightPosition(1,2)", "VertexShaderConstant[9] = fx_vs_constantsF(1,2)",
         "MATERIALPOWER = Gloss", "COLOROP[0] = MODULATE", "MAGFILTER[1] = LINEAR", "ZWRITEENABLE = FALSE"},
        {"PixelShader = null", "VertexShader = null", "ALPHABLENDENABLE = TRUE", "SRCBLEND = SRCALPHA",
         "TEXTUREFILTERING[0] = TRILINEAR", "MULTIPLELIGHTS = true", "SKIPLIGHTS = 2"},
    };
    std::vector<Bytes> seeds;
    for (const auto& lines : blocks) {
        TextScript script;
        // SetLines takes a pointer to non-const, hence the cast. The text belongs to blocks, which
        // outlives the script.
        script.SetLines(const_cast<const char**>(lines.data()), static_cast<uint32_t>(lines.size()));
        RenderStateBlock block;
        if (!block.Parse(script, LineRange{0, script.GetLineCount()}, &BlockTextures(), &BlockParams()))
            return {};
        // Write needs a FILE*, so the bytes go through a temporary file that vanishes when closed.
        // Without the rewind the loop below would start at the end and read nothing.
        FILE* file = std::tmpfile();
        block.Write(file);
        std::rewind(file);
        Bytes bytes;
        // Must be an int: a byte 0xFF then reads as 255 and stays distinct from the negative EOF,
        // so it cannot end the seed early.
        int c;
        while ((c = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
        seeds.push_back(bytes);
    }
    return seeds;
}

// Reads a block and makes its device state block, as an effect's pass does.
bool LoadStateBlock(const Bytes& file)
{
    VScriptMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    RenderStateBlock block;
    // Uses the same textures and parameters the seeds were parsed with. A refused block returns
    // here and never reaches the device.
    if (!block.Read(&stream, &BlockTextures(), &BlockParams()))
        return false;
    block.Record();
    block.Reset();
    return true;
}

const Registration stateBlock{{"StateBlock", StateBlockSeeds, LoadStateBlock, 6000}};

}  // namespace

}  // namespace MutationRun
