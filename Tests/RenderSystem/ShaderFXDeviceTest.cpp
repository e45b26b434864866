// Effects on the device: technique choice by capabilities and switches,
// state blocks around a lost device, the binary file written and read back,
// the project's effects, and a material drawn with its parameters.
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderGlobals.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexFormat.h"
#include "ShaderFXTestFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using ShaderFXTest::EffectTest;
using ShaderFXTest::PlainPass;

// ---------------------------------------------------------------------------
// Technique choice

TEST_F(EffectTest, TheFirstValidTechniqueIsChosenByCapabilitiesSkinningAndSwitches)
{
    // The one shader needs profile 3.0, so changing the pixel shader version in the capabilities
    // switches the technique that uses it on or off.
    Script("p30.psh", "// <version: ps_3_0>\nfloat4 PS() : COLOR { return float4(1, 0, 0, 1); }\n");
    // The order of the techniques matters, since the first valid one wins. One depends on the
    // pixel shader version, one on skinning being off, one on a switch, and the last on skinning
    // being on. The pass "none" has a single technique that needs blend stage 7; its condition
    // Shadows = 1 makes its key 0x1000.
    Script("choice.sha", R"(renderingpass p
{
    Technique high
    {
        Pass
        {
            PixelShader = ps_3_0("test:p30.psh")
        }
    }
    Technique software
    {
        Skinning = Software
        Pass
        {
            ZENABLE = TRUE
        }
    }
    Technique blurred
    {
        validate ShadowBlurEnabled
        Pass
        {
            ZENABLE = TRUE
        }
    }
    Technique low
    {
        Skinning = Hardware
        Pass
        {
            ZENABLE = FALSE
        }
    }
}
renderingpass none
{
    condition
    {
        Shadows = 1
    }
    Technique stages
    {
        Pass
        {
            COLOROP[7] = DISABLE
        }
    }
}
)");
    // A device without pixel shader 3.0 and with two blend stages.
    D3DCAPS9& caps = const_cast<D3DCAPS9&>(server->GetCaps());
    // The capabilities are edited in place in the server, so they must be put back before later
    // loads rely on them.
    const D3DCAPS9 saved = caps;
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    // With two stages, a statement for stage 7 cannot be met, which leaves the pass "none" without
    // a technique.
    caps.MaxTextureBlendStages = 2;

    ShaderFX* fx = LoadShaderFX("test:choice.sha");
    ASSERT_NE(fx, nullptr);
    ShaderFXRenderPass* pass = fx->GetPass(0);
    ASSERT_NE(pass->GetCurrentTechnique(), nullptr);
    // The choice falls through to the last technique: "high" needs profile 3.0, "software" needs
    // skinning off, and the switch for "blurred" is still 0.
    EXPECT_EQ(pass->GetCurrentTechnique()->GetName(), "low");
    EXPECT_TRUE(pass->IsFixedFunction());
    // No valid technique: logged, nothing to draw with.
    EXPECT_EQ(fx->GetPass(0x1000)->GetCurrentTechnique(), nullptr);
    EXPECT_TRUE(capture->log.Contains(
        "WARNING: Failed to compile rendering pass <none>, no valid technique found. ShaderFX ("));

    // A second compile without a reset changes nothing.
    SetShaderSwitch("ShadowBlurEnabled", 1);
    // The switch is already on, but a pass that has been compiled keeps its choice until it is
    // reset.
    pass->Compile(fx->GetName());
    EXPECT_EQ(pass->GetCurrentTechnique()->GetName(), "low");
    // Recompiling selects again.
    server->RecompileShaderFX();
    // Both "blurred" and "low" are valid now, and "blurred" stands first in the script.
    EXPECT_EQ(pass->GetCurrentTechnique()->GetName(), "blurred");
    SetShaderSwitch("ShadowBlurEnabled", 0);
    RecompileShaderFX();
    EXPECT_EQ(pass->GetCurrentTechnique()->GetName(), "low");

    caps = saved;
    RecompileShaderFX();
    // With the real capabilities "high" wins again, which requires that the device running the
    // test supports pixel shader 3.0 and blend stage 7.
    EXPECT_EQ(pass->GetCurrentTechnique()->GetName(), "high");
    EXPECT_FALSE(pass->IsFixedFunction());
    EXPECT_NE(pass->GetCurrentTechnique()->GetPass(0)->GetPixelShader(), nullptr);
    EXPECT_NE(fx->GetPass(0x1000)->GetCurrentTechnique(), nullptr);

    // Skinning off: "Software" techniques become valid, "Hardware" ones not.
    server->SetNoSkinning(true);
    // Lowers the version again, as "high" would otherwise win before the skinning rule is reached.
    caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    RecompileShaderFX();
    EXPECT_EQ(pass->GetCurrentTechnique()->GetName(), "software");
    server->SetNoSkinning(false);
    caps = saved;
    fx->Release();
}

// ---------------------------------------------------------------------------
// State blocks and the device

TEST_F(EffectTest, StateBlocksAreRecordedAppliedAndRecordedAgainAfterALostDevice)
{
    RenderStateBlock block;
    block.SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    // Setting the same state a second time replaces the first value, so the block holds one entry
    // and later applies GREATEREQUAL.
    block.SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATEREQUAL);
    block.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    block.SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    EXPECT_EQ(block.GetRenderStates().Count(), 1);
    EXPECT_TRUE(block.GetFlags() & RSB_DIRTY);
    // Recording creates the device's state block from the stored values and clears the dirty flag.
    ASSERT_TRUE(block.Record());
    EXPECT_NE(block.GetStateBlock(), nullptr);
    EXPECT_FALSE(block.GetFlags() & RSB_DIRTY);

    // Sets the device to different values first and reads them back after Apply, so it is true
    // only if the block really changed all three states.
    auto applied = [&] {
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        dev->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        block.Apply();
        DWORD zfunc = 0;
        DWORD op = 0;
        DWORD address = 0;
        dev->GetRenderState(D3DRS_ZFUNC, &zfunc);
        dev->GetTextureStageState(1, D3DTSS_COLOROP, &op);
        dev->GetSamplerState(1, D3DSAMP_ADDRESSU, &address);
        return zfunc == D3DCMP_GREATEREQUAL && op == D3DTOP_ADD && address == D3DTADDRESS_CLAMP;
    };
    EXPECT_TRUE(applied());

    // An effect's blocks follow the device: released before the reset (which
    // the device refuses while state blocks live), recorded after it.
    Script("fx.sha", PlainPass("p"));
    ShaderFX* fx = LoadShaderFX("test:fx.sha");
    ASSERT_NE(fx, nullptr);
    // The pointer is kept across the reset: the effect keeps its block objects, and only the
    // device objects inside them are released and made anew.
    RenderStateBlock* effectBlock = fx->GetPass(0)->GetCurrentTechnique()->GetPass(0);
    ASSERT_NE(effectBlock->GetStateBlock(), nullptr);
    // This block belongs to no effect, so nobody else releases it, and if it stayed alive the
    // device would refuse the reset.
    block.ReleaseStateBlock();
    EXPECT_TRUE(block.GetFlags() & RSB_DIRTY);

    // The loss and the recovery take two presents: the first meets the lost device, and the second
    // finds it ready again and resets it.
    Gfx::SimulateDeviceLoss(dev, true);
    server->Present(nullptr);
    Gfx::SimulateDeviceLoss(dev, false);
    server->Present(nullptr);
    EXPECT_TRUE(capture->log.Contains("Reseting video device succesfully finished."));
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    EXPECT_NE(effectBlock->GetStateBlock(), nullptr);
    // Equal generations show that the effect was brought up to date for the reset device.
    EXPECT_EQ(fx->GetGeneration(), static_cast<int32_t>(GetDeviceGeneration()));

    // The released block records itself at its next use.
    EXPECT_EQ(block.GetStateBlock(), nullptr);
    // No call to Record is made here: Apply finds the block dirty and records it first.
    EXPECT_TRUE(applied());
    EXPECT_NE(block.GetStateBlock(), nullptr);
    fx->Release();
}

// While the world draws a mirrored view the triangles reach the device
// wound the other way round: a block's own cull mode, written or taken from
// a parameter, is applied flipped so that it culls the faces it means to,
// and a block that sets none leaves the view's culling alone.
TEST_F(EffectTest, ABlocksCullModeIsFlippedWhileTheWindingIsMirrored)
{
    ShaderParams own;
    // Used by the statement that names a parameter instead of a fixed cull mode.
    own.AddInt("Cull", D3DCULL_CCW);
    struct Case {
        const char* statement;
        // The cull mode expected on the device without and with mirroring.
        DWORD plain, mirrored;
    };
    // NONE has no opposite and stays as it is. The last statement sets no cull mode, so its
    // expected values are simply those the view has set beforehand.
    const Case cases[] = {
        {"CULLMODE = CCW", D3DCULL_CCW, D3DCULL_CW},
        {"CULLMODE = CW", D3DCULL_CW, D3DCULL_CCW},
        {"CULLMODE = NONE", D3DCULL_NONE, D3DCULL_NONE},
        {"CULLMODE = Cull", D3DCULL_CCW, D3DCULL_CW},
        {"ALPHATESTENABLE = FALSE", D3DCULL_CCW, D3DCULL_CW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        ShaderFXTest::Lines lines({c.statement});
        RenderStateBlock block;
        ASSERT_TRUE(block.Parse(lines.script, LineRange{0, lines.script.GetLineCount()}, nullptr, &own));
        // The view sets its own culling before it draws: counter-clockwise,
        // or clockwise in the mirror.
        auto applied = [&](bool mirrored) {
            // The flag has to be set before the block is applied, because that is when the flip is
            // decided.
            server->SetWindingMirrored(mirrored);
            dev->SetRenderState(D3DRS_CULLMODE, mirrored ? D3DCULL_CW : D3DCULL_CCW);
            block.Apply();
            // Both calls are made before the state is read, as in a real draw, so a value taken
            // from a parameter is in place as well.
            block.BindTextures(true);
            // Reset at once, so the flag cannot leak into the next case or another test.
            server->SetWindingMirrored(false);
            DWORD cull = 0;
            dev->GetRenderState(D3DRS_CULLMODE, &cull);
            return cull;
        };
        EXPECT_EQ(applied(false), c.plain);
        EXPECT_EQ(applied(true), c.mirrored);
        // Applied after the mirrored one, this shows that the flipped mode was not kept in the
        // block.
        EXPECT_EQ(applied(false), c.plain) << "flipped only while mirrored";
    }
}

TEST_F(EffectTest, ABlockBindsItsTexturesConstantsAndLightsThroughTheServer)
{
    const std::string image = WriteImage("red.dds", 4, 4, 0xFFFF0000);
    Texture* red = server->LoadTexture(image.c_str());
    ASSERT_NE(red, nullptr);
    const int32_t diffuse = GlobalShaderParams.FindTexture("diffuse");
    ASSERT_EQ(diffuse, 0);
    // The global table holds a plain pointer, so the entry is cleared at the end before the
    // texture is released.
    server->GetGlobalTextures()[diffuse] = red;

    ShaderParams own;
    own.AddColor("Tint", 0.5f, 0.25f, 1.0f, 1.0f);
    own.AddInt("Ref", 99);
    // Each number in brackets is the first stage or register to fill. LightPosition(1,2) puts
    // lights 1 and 2 into registers 5 and 6, and fx_vs_constantsF(1,2) puts rows 1 and 2 of the
    // published table into registers 9 and 10.
    ShaderFXTest::Lines lines({
        "Texture[0] = <diffuse>",
        "Texture[1] = null",
        "ALPHAREF = Ref",
        "PixelShaderConstant[2] = <Tint>",
        "VertexShaderConstant[5] = LightPosition(1,2)",
        "VertexShaderConstant[9] = fx_vs_constantsF(1,2)",
    });
    RenderStateBlock block;
    // The private parameters are handed over at parse time, so that the names Ref and Tint can be
    // resolved.
    ASSERT_TRUE(block.Parse(lines.script, LineRange{0, lines.script.GetLineCount()}, nullptr, &own));
    block.Apply();
    block.BindTextures(true);
    EXPECT_EQ(server->GetStageTexture(0), red);
    EXPECT_EQ(server->GetStageTexture(1), nullptr);
    DWORD ref = 0;
    dev->GetRenderState(D3DRS_ALPHAREF, &ref);
    EXPECT_EQ(ref, 99u);
    float row[4] = {};
    dev->GetPixelShaderConstantF(2, row, 1);
    EXPECT_FLOAT_EQ(row[1], 0.25f);

    // Per-item constants and light rows from the published tables.
    const float items[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    // The table is described by its number of rows, here 12 floats in 3 rows of four.
    GlobalVSConstants = ShaderConstantTable{items, 3};
    block.SetGlobalVSConstants();
    // Register 9 receives row 1 and register 10 row 2, which is 5, 6, 7, 8; its last value is
    // therefore 8.
    dev->GetVertexShaderConstantF(10, row, 1);
    EXPECT_FLOAT_EQ(row[3], 8.0f);
    // Row i holds the value i + 1 four times, so a register tells which light was copied into it.
    const float positions[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    // The tables are chosen by the bits of the mask, and positions are at index 1, so mask 2
    // selects them.
    const float* tables[4] = {nullptr, positions, nullptr, nullptr};
    CurrentLightData = tables;
    CurrentLightCount = 2;
    const float marker[4] = {-1, -1, -1, -1};
    // The marker is a value that no light has, so a register that still holds it was not written.
    dev->SetVertexShaderConstantF(5, marker, 1);
    dev->SetVertexShaderConstantF(6, marker, 1);
    // Lights 1 and 2 wanted, two lights present: only light 1 is there.
    block.SetLightVSConstants(15);
    dev->GetVertexShaderConstantF(5, row, 1);
    EXPECT_FLOAT_EQ(row[0], 2.0f);
    dev->GetVertexShaderConstantF(6, row, 1);
    EXPECT_FLOAT_EQ(row[0], -1.0f);
    // Now neither light 1 nor light 2 exists, and the full mask must leave register 5 alone.
    CurrentLightCount = 1;
    dev->SetVertexShaderConstantF(5, marker, 1);
    block.SetLightVSConstants(15);
    dev->GetVertexShaderConstantF(5, row, 1);
    EXPECT_FLOAT_EQ(row[0], -1.0f);
    // Another mask uploads the stated rows of its kinds only.
    block.SetLightVSConstants(1);
    // Mask 1 selects the table at index 0, for which the block has no statement, so nothing is
    // uploaded.
    dev->GetVertexShaderConstantF(5, row, 1);
    EXPECT_FLOAT_EQ(row[0], -1.0f);
    block.SetLightVSConstants(2);
    // Light 2 has the value 3. It is uploaded although the light count is still 1: unlike mask 15,
    // this mask does not stop at the count, so the table has to contain all the rows that the
    // block names.
    dev->GetVertexShaderConstantF(6, row, 1);
    EXPECT_FLOAT_EQ(row[0], 3.0f);
    // These globals point at arrays on this test's stack and must be cleared before it returns.
    CurrentLightData = nullptr;
    CurrentLightCount = 0;
    GlobalVSConstants = ShaderConstantTable{};

    // The same texture again costs no device call.
    const uint32_t textures = server->GetFrameStats()->textures;
    // Texture red is already bound to stage 0, so the frame's count of texture changes must stay
    // the same.
    block.BindTextures(false);
    EXPECT_EQ(server->GetFrameStats()->textures, textures);
    server->GetGlobalTextures()[diffuse] = nullptr;
    red->Release();
}

// ---------------------------------------------------------------------------
// The binary file

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Room for two digits and the terminating zero.
    char digits[4];
    for (uint8_t b : bytes) {
        // Every byte takes exactly two digits, so different byte sequences can never give the same
        // text.
        std::snprintf(digits, sizeof(digits), "%02X", b);
        text += digits;
    }
    return text;
}

// A block's record with the bits that only say what must be (re)made.
std::string BlockText(const RenderStateBlock* block)
{
    // A block that does not exist gets a text of its own, so an effect that lost its restore pass
    // compares as different.
    if (!block)
        return "-";
    FILE* file = std::tmpfile();
    EXPECT_TRUE(block->Write(file));
    // The temporary file starts empty, so the position after writing is the size of the record.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    // The flags are the 32-bit word at offset 8 of the record.
    uint32_t flags;
    std::memcpy(&flags, bytes.data() + 8, 4);
    // These bits depend on whether a block was just parsed, read or recorded. Leaving them in
    // would make equal blocks compare as different.
    flags &= ~(RSB_DIRTY | RSB_PIXEL_SHADER_CHANGED | RSB_VERTEX_SHADER_CHANGED);
    std::memcpy(bytes.data() + 8, &flags, 4);
    return Hex(bytes);
}

// Describes everything by which two passes are compared: condition, sharing, private parameters,
// techniques with their blocks, and blend variants.
std::string PassText(const ShaderFXRenderPass* pass)
{
    if (!pass)
        return "-";
    std::string text = "pass " + std::to_string(pass->GetCondition()) + (pass->IsShared() ? " shared " : " own ");
    // An inline blend variant is named "Blend" in the file, nothing in text.
    if (pass->IsShared() || !(pass->GetName() == "Blend"))
        text += pass->GetName().c_str();
    // Only the numbers of private colours and textures go into the text, not their names or
    // values.
    if (const ShaderFXPrivateParams* own = pass->GetPrivateParams())
        text += " private " + std::to_string(own->params.GetColorCount()) + "/" +
                std::to_string(own->textures.GetCount());
    for (int32_t t = 0; t < pass->GetTechniqueCount(); ++t) {
        const ShaderFXTechnique* technique = pass->GetTechnique(t);
        text += "\n  technique " + std::string(technique->GetName().c_str()) + " skinning " +
                std::to_string(technique->GetSkinning());
        for (const String& name : technique->GetValidateNames())
            text += " validate " + std::string(name.c_str());
        for (int32_t b = 0; b < technique->GetPassCount(); ++b)
            text += "\n    " + BlockText(technique->GetPass(b));
        text += "\n    restore " + BlockText(technique->GetRestorePass());
    }
    // A shared variant is given by name, while an inline one is described in full by calling this
    // function again. That way the text also shows whether sharing was kept.
    for (int32_t kind = 0; kind < BLEND_KIND_COUNT; ++kind) {
        const ShaderFXRenderPass* blend = pass->GetBlendPass(kind);
        if (blend)
            text += "\n  blend " + std::to_string(kind) + " " +
                    (blend->IsShared() ? std::string("shared ") + blend->GetName().c_str() : PassText(blend));
    }
    return text;
}

// Turns an effect into text so that the one parsed from the script and the one read from the
// binary file can be compared with a single check, and a difference can be read in the failure
// message. Referenced effects appear by name only.
std::string EffectText(const ShaderFX* fx)
{
    std::string text = "effect flags " + std::to_string(fx->GetEffectFlags());
    text += "\ncommon " + std::string(fx->GetCommonParent() ? fx->GetCommonParent()->GetName().c_str() : "-");
    text += "\ndefault " + std::string(fx->GetDefaultPass() ? fx->GetDefaultPass()->GetName().c_str() : "-");
    for (int32_t i = 0; i < fx->GetLodCount(); ++i)
        text += "\nlod " + std::string(fx->GetLod(i)->GetName().c_str());
    for (const auto& entry : fx->GetConditions())
        text += "\ncondition " + std::to_string(entry.first) + " " + entry.second->GetName().c_str();
    for (const auto& entry : fx->GetPasses())
        text += "\n" + std::to_string(entry.first) + ": " + PassText(entry.second.Get());
    for (int32_t slot = 0; slot < SPECIAL_PASS_COUNT; ++slot)
        text += "\nspecial " + std::to_string(slot) + ": " + PassText(fx->GetSpecialPass(slot));
    return text;
}

class ShaderFXBinaryFile : public EffectTest {
protected:
    // Writes a small family of scripts that refer to each other, so that one compile has to deal
    // with a parent effect, conditions, a detail level and a pass file used in several places.
    void WriteEffects()
    {
        // PointLights = 1 gives this pass the key 0x1, under which it is looked up later.
        Script("shared.pass", "condition\n{\n    PointLights = 1\n}\n"
                              "Technique t\n{\n    Pass\n    {\n        ZWRITEENABLE = FALSE\n    }\n}\n");
        Script("fog.sha", PlainPass("fog"));
        Script("lod.sha", PlainPass("lod"));
        Script("common.sha", PlainPass("base") + PlainPass("sun", "DirectionalLights = 2") +
                                 "SpecialPass DepthAlpha\n{\n    use \"test:shared.pass\"\n}\n");
        // The pass "lit" has the key 0x80000010, from 0x10 for one directional light and the top
        // bit for specular. The word "glow" in the second condition is deliberately unknown and
        // must lead to a warning. The pass "plain" has no condition and so answers to key 0.
        Script("fx.sha", R"(include_common "test:common.sha"
inheritance_conditions
defaultrenderpass = plain
UseRefractTexture = true
public
{
    vector4 BinTint = <1, 0.5, 0.25, 1>
    texture binglobal
}
private
{
    texture detail = "test:detail.dds"
    float Gloss = 8
    int Ref = 100
    vector Axis = <0, 0, 1>
    float Weights[8]
}
conditions
{
    condition <fog|batched> = "test:fog.sha"
    condition <fog|glow> = "test:fog.sha"
}
lods
{
    definelod 1 "test:lod.sha"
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
        use "test:shared.pass"
    }
    Blendcondition AlphaBlendEnabled
    {
        Technique inline
        {
            Pass
            {
                ALPHABLENDENABLE = TRUE
                SRCBLEND = SRCALPHA
            }
        }
    }
    Technique shaded
    {
        validate ShadowBlurEnabled
        Skinning = Hardware
        Pass
        {
            PixelShader = ps_2_0("test:p.psh",specmask)
            VertexShader = vs_2_0("test:v.vsh",dirlights=1,fog)
            Texture[0] = <diffuse>
            Texture[1] = null
            Texture[2] = <owntex>
            MATERIALDIFFUSE = 255,128,0
            PixelShaderConstant[0] = <Own>
            VertexShaderConstant[10] = LightPosition(1)
            VertexShaderConstant[20] = fx_vs_constantsF(0,4)
            PixelShaderConstant[4] = static<BinTint>
            FOGSTART = -2.5
        }
        Pass
        {
            ZWRITEENABLE = FALSE
            COLOROP[0] = MODULATE
            MAGFILTER[0] = LINEAR
        }
        RestorePass
        {
            ZWRITEENABLE = TRUE
        }
    }
    Technique fallback
    {
        Pass
        {
            PixelShader = null
            VertexShader = null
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
        }
    }
}
renderingpass lamp
{
    use "test:shared.pass"
}
SpecialPass ShadowMask
{
    Technique t
    {
        Pass
        {
            COLORWRITEENABLE = 0
        }
    }
}
SpecialPass Bogus
{
    use "test:shared.pass"
}
)");
    }
};

// The effect is first compiled to its binary file, then loaded from the script as a reference, and
// finally loaded from the file, and the two descriptions must match.
TEST_F(ShaderFXBinaryFile, AnEffectWrittenToItsBinaryFileReadsBackEqual)
{
    WriteEffects();
    ASSERT_TRUE(CompileShaderFX("test:fx.sha", nullptr));
    String resolved;
    ResolvePathString("test:fx.sha", &resolved);
    const String binaryName = ShaderFXBinaryPath(resolved);
    const std::string binary = std::string(binaryName.c_str());
    // Beside the script's relative name, under the cache folder.
    EXPECT_EQ(binary.rfind(cacheFolder, 0), 0u) << binary;
    // The name is the script's with "bin" added to the extension; "fx.shabin" has the nine
    // characters compared here.
    EXPECT_EQ(binary.substr(binary.size() - 9), "fx.shabin");
    const std::vector<uint8_t> bytes = ShaderFXTest::ReadFile(binary);
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(bytes.data(), "XFSS", 4), 0);
    // The version is stored with its low byte first: 2 and 1 give 2 + 256 = 258.
    EXPECT_EQ(bytes[4] | (bytes[5] << 8), 258);
    // The referenced scripts and pass files have theirs too.
    String other;
    EXPECT_TRUE(std::filesystem::exists(ShaderFXBinaryPath(ResolvePathString("test:common.sha", &other)).c_str()));
    EXPECT_TRUE(std::filesystem::exists(ShaderFXBinaryPath(ResolvePathString("test:shared.pass", &other)).c_str()));
    EXPECT_TRUE(std::filesystem::exists(ShaderFXBinaryPath(ResolvePathString("test:lod.sha", &other)).c_str()));
    EXPECT_TRUE(capture->log.Contains("unrecognized condition found for shaderFX <test:fog.sha>"));

    // The binary file is not consulted yet, as r_shfxusecache is switched on only below, so this
    // effect comes from the script.
    ShaderFX* text = LoadShaderFX("test:fx.sha", false);
    ASSERT_NE(text, nullptr);
    const std::string fromText = EffectText(text);
    // The last reference must be gone here, or the next load could return this same object and the
    // comparison would prove nothing.
    ASSERT_EQ(text->Release(), 0);
    EXPECT_EQ(CountShaderFX(), 1);  // the default effect

    r_shfxusecache.SetBool(true);
    capture->log.lines.clear();
    ShaderFX* read = LoadShaderFX("test:fx.sha", false);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(capture->log.Contains("Parse ShaderFX <")) << "a script was parsed";
    EXPECT_EQ(EffectText(read), fromText);
    // The pixel shader's key survives the file.
    const RenderStateBlock* lit = read->GetPass(0x80000010)->GetTechnique(0)->GetPass(0);
    // The script asks for "specmask" in this pass, and that sets flag 1 in the key.
    EXPECT_EQ(lit->GetPixelShaderKey().flags, 1u);
    // The pass file is one shared pass wherever the file names it.
    ASSERT_NE(read->GetPass(0x1), nullptr);
    EXPECT_TRUE(read->GetPass(0x1)->IsShared());
    // Comparing pointers shows that reading the file yields one shared object again and not a copy
    // for each place that names it.
    EXPECT_EQ(read->GetPass(0x80000010)->GetBlendPass(BLEND_ALPHA_TEST), read->GetPass(0x1));
    read->Release();

    // A file of another version is refused and the script read instead.
    std::vector<uint8_t> old = bytes;
    // Only the two version bytes are changed: 1 + 256 = 257.
    old[4] = 1;  // 257
    old[5] = 1;
    ShaderFXTest::WriteFile(binary, old);
    capture->log.lines.clear();
    ShaderFX* fallback = LoadShaderFX("test:fx.sha", false);
    ASSERT_NE(fallback, nullptr);
    // Both messages are needed, as they show that the file was tried first and the script was
    // parsed after it was refused.
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to load binary shaderfx <"));
    EXPECT_TRUE(capture->log.Contains("Parse ShaderFX <"));
    EXPECT_EQ(EffectText(fallback), fromText);
    fallback->Release();
}

TEST_F(ShaderFXBinaryFile, DamagedFilesAreRefusedAndTheScriptIsRead)
{
    WriteEffects();
    ASSERT_TRUE(CompileShaderFX("test:fx.sha", nullptr));
    String resolved;
    ResolvePathString("test:fx.sha", &resolved);
    const std::string binary = ShaderFXBinaryPath(resolved).c_str();
    const std::vector<uint8_t> bytes = ShaderFXTest::ReadFile(binary);
    r_shfxusecache.SetBool(true);
    // Cut at every 97th byte and with a damaged record: never a crash, the
    // script or the file gives the effect.
    for (size_t cut = 9; cut < bytes.size(); cut += 97) {
        // Always cut from the untouched bytes, so the rounds do not depend on each other.
        std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        ShaderFXTest::WriteFile(binary, damaged);
        ShaderFX* fx = LoadShaderFX("test:fx.sha", false);
        ASSERT_NE(fx, nullptr) << cut;
        // Key 0 belongs to the pass "plain", so finding it shows that a usable effect came back.
        EXPECT_NE(fx->GetPass(0), nullptr) << cut;
        // Released in every round, so that the next load has to go to the files again.
        fx->Release();
    }
}

// ---------------------------------------------------------------------------
// The project's effects

TEST_F(EffectTest, TheProjectEffectsCompileThroughTheLayer)
{
    UseProjectData();
    for (const char* name : {"shaders:FX\\Common.sha", "shaders:FX\\LitTextured.sha",
                             "shaders:FX\\LitTexturedSkinned.sha", "shaders:FX\\AlphaTested.sha",
                             "shaders:FX\\AlphaBlended.sha"}) {
        ShaderFX* fx = LoadShaderFX(name);
        ASSERT_NE(fx, nullptr) << name;
        // A load that fails yields the default effect, so checking for null alone would not notice
        // it.
        ASSERT_NE(fx, GetDefaultShaderFX()) << name << "\n" << capture->log.lines.size();
        for (const auto& entry : fx->GetPasses()) {
            ShaderFXTechnique* technique = entry.second->GetCurrentTechnique();
            ASSERT_NE(technique, nullptr) << name << " " << entry.second->GetName().c_str();
            // Blend variants are optional, but one that exists has to have found a valid
            // technique. The same holds for the special passes below.
            for (int32_t kind = 0; kind < BLEND_KIND_COUNT; ++kind) {
                if (ShaderFXRenderPass* blend = entry.second->GetBlendPass(kind)) {
                    EXPECT_NE(blend->GetCurrentTechnique(), nullptr) << name << " blend " << kind;
                }
            }
        }
        for (int32_t slot = 0; slot < SPECIAL_PASS_COUNT; ++slot) {
            if (ShaderFXRenderPass* special = fx->GetSpecialPass(slot)) {
                EXPECT_NE(special->GetCurrentTechnique(), nullptr) << name << " special " << slot;
            }
        }
        fx->Release();
    }
    ShaderFX* lit = LoadShaderFX("shaders:FX\\LitTextured.sha");
    ASSERT_NE(lit, nullptr);
    // Key 0x10 stands for one directional light.
    EXPECT_EQ(lit->GetPass(0x10)->GetCurrentTechnique()->GetName(), "shaded");
    EXPECT_NE(lit->GetPass(0x10)->GetCurrentTechnique()->GetPass(0)->GetVertexShader(), nullptr);
    EXPECT_NE(lit->GetPass(0x10)->GetBlendPass(BLEND_ALPHA_TEST), nullptr);
    EXPECT_NE(lit->GetPass(0x10)->GetBlendPass(BLEND_ALPHA_BLEND), nullptr);
    EXPECT_NE(lit->GetSpecialPass(SPECIAL_DEPTH_ALPHA), nullptr);
    ShaderFX* skinned = LoadShaderFX("shaders:FX\\LitTexturedSkinned.sha");
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->GetPass(0x10)->GetCurrentTechnique()->GetName(), "skinned");
    // The lamps and the projectors (plain and through a shadow map) are
    // posed in the skinned effect, not taken from the parent.
    const uint32_t projector = (1u << CONDITION_PROJECTOR_LIGHTS_SHIFT) | CONDITION_LIGHT_PASS;
    for (const uint32_t condition : {0x1u, projector, projector | (1u << CONDITION_SHADOWS_SHIFT)}) {
        SCOPED_TRACE(condition);
        ASSERT_NE(skinned->GetPass(condition), nullptr);
        // Looking up a condition may lead to a pass of the parent, so a pointer different from the
        // parent's shows that the skinned effect has its own.
        EXPECT_NE(skinned->GetPass(condition), lit->GetPass(condition));
        EXPECT_EQ(skinned->GetPass(condition)->GetCurrentTechnique()->GetName(), "skinned");
    }
    // The parent is the very object loaded above, which is why the pointers can be compared at
    // all; lit has to stay held until here.
    EXPECT_EQ(skinned->GetCommonParent(), lit);
    skinned->Release();
    lit->Release();
    // The log covers the whole test, so this also catches a single technique that failed while
    // another one took its place.
    EXPECT_FALSE(capture->log.Contains("Failed to compile")) << "a technique failed";
}

// ---------------------------------------------------------------------------
// A material drawn

TEST_F(EffectTest, ALitMaterialDrawsWithItsParametersTextureAndLight)
{
    UseProjectData();
    ShaderFX* fx = server->LoadShaderFX("shaders:FX\\LitTextured.sha", true);
    ASSERT_NE(fx, nullptr);
    ASSERT_NE(fx, GetDefaultShaderFX());
    ShaderFXRenderPass* sun = fx->GetPass(0x10);
    ASSERT_NE(sun, nullptr);
    ShaderFXTechnique* technique = sun->GetCurrentTechnique();
    ASSERT_NE(technique, nullptr);
    RenderStateBlock* block = technique->GetPass(0);
    // Kept for its register numbers, since the test sets the transforms itself further down.
    VertexShader* vs = block->GetVertexShader();
    ASSERT_NE(vs, nullptr);

    // The material: a texture of (0.4, 0.6, 0.8) in the "diffuse" slot and the
    // tint (1, 0.5, 1) in its public parameter.
    const std::string image = WriteImage("rock.dds", 4, 4, 0xFF6699CC);
    Texture* rock = server->LoadTexture(image.c_str());
    ASSERT_NE(rock, nullptr);
    // The slot is found by name, as the effect refers to the texture by that name and not by a
    // number.
    server->GetGlobalTextures()[GlobalShaderParams.FindTexture("diffuse")] = rock;
    GlobalShaderParams.SetColor("TintColor", 1.0f, 0.5f, 1.0f, 1.0f);

    // One light facing the quad with the colour (0.5, 1, 1); no ambient.
    const float vectors[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    const float colours[4] = {0.5f, 1.0f, 1.0f, 1.0f};
    // The table at index 0 holds the light colours and the one at index 1 the positions or
    // directions. The other two are not provided.
    const float* tables[4] = {colours, vectors, nullptr, nullptr};
    CurrentLightData = tables;
    CurrentLightCount = 1;

    // Depth test and culling are off, so neither old depth values nor the winding of the quad can
    // hide it.
    server->SetZEnable(false);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(server->BeginScene(), D3D_OK);
    // Format 1 has a stride of 32 bytes, with position, normal and one set of texture coordinates,
    // and the eight floats of Vertex below have to match it.
    VertexFormat* format = server->FindVertexFormat(1);
    ASSERT_NE(format, nullptr);
    server->SetVertexFormat(format);
    for (int32_t i = 0; i < technique->GetPassCount(); ++i) {
        RenderStateBlock* pass = technique->GetPass(i);
        // The pass becomes the current one before its states, textures and lights are sent. The
        // light constants are read from the tables published above, so those must be in place by
        // now.
        sun->SetCurrentPass(pass);
        pass->Apply();
        pass->BindTextures(true);
        pass->SetLightVSConstants(15);
        pass->SetLightPSConstants(15);
        // The transform constants the render queue would set.
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float none[4] = {0, 0, 0, 0};
        // With an identity matrix the corners of the quad are already clip coordinates, and it
        // fills the whole target. The registers are those of the first pass's vertex shader.
        dev->SetVertexShaderConstantF(vs->GetRegister(VSREG_WORLD_VIEW_PROJECTION), identity, 4);
        dev->SetVertexShaderConstantF(vs->GetRegister(VSREG_WORLD), identity, 4);
        // Ambient light is set to zero so that the expected colour has the one light as its only
        // source.
        dev->SetVertexShaderConstantF(vs->GetRegister(VSREG_AMBIENT_COLOR), none, 1);
        struct Vertex {
            float x, y, z, nx, ny, nz, u, v;
        };
        // The order is that of a strip: top left, top right, bottom left, bottom right. The
        // normals equal the light's vector, so the light counts in full.
        const Vertex quad[4] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0},
                                {1, 1, 0.5f, 0, 0, 1, 1, 0},
                                {-1, -1, 0.5f, 0, 0, 1, 0, 1},
                                {1, -1, 0.5f, 0, 0, 1, 1, 1}};
        EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    }
    // The restore pass is optional; if there is one, it puts back the states that the passes have
    // changed.
    if (RenderStateBlock* restore = sun->GetRestorePass())
        restore->Apply();
    server->EndScene();
    // The tables live on this function's stack, so the globals must not keep pointing at them.
    CurrentLightData = nullptr;
    CurrentLightCount = 0;

    // texel x tint x light = (0.4 x 1 x 0.5, 0.6 x 0.5 x 1, 0.8 x 1 x 1).
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    const uint32_t pixel = Pixel(pixels, WIDTH / 2, HEIGHT / 2);
    // Allows a difference of 2 for rounding. The channel is converted to a signed number first, so
    // the comparison also holds for small expected values.
    auto near = [](uint32_t channel, int expected) {
        return static_cast<int>(channel) >= expected - 2 && static_cast<int>(channel) <= expected + 2;
    };
    // The products are 0.2, 0.3 and 0.8. Times 255 they give 51, 76.5 rounded to 77, and 204.
    EXPECT_TRUE(near((pixel >> 16) & 0xFF, 51) && near((pixel >> 8) & 0xFF, 77) && near(pixel & 0xFF, 204))
        << std::hex << pixel;

    // The texture is taken out of the global table, where "diffuse" is slot 0, and off stage 0
    // before the test gives up its reference.
    server->GetGlobalTextures()[0] = nullptr;
    server->SetTexture(0, nullptr);
    rock->Release();
    fx->Release();
}

}  // namespace
