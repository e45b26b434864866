// Shaders by name and key: shared requests, variants under a head, the
// version tag of a source.
#include "RenderTestSupport.h"

#include <fstream>

using namespace Vask;

namespace RenderTest {
namespace {

// Puts one pixel and one vertex shader source into the scratch folder, which the tests reach as
// "test:". The explicit registers c2 and c4 give the register checks known answers.
class ShaderTest : public RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a shader is requested.
        std::ofstream(scratch->File("Tint.psh"))
            << "// <version: ps_2_0>\n"
               "float4 Color0 : register(c2);\n"
               "float4 PS() : COLOR\n"
               "{\n"
               "#ifdef SPECULARMASK_ENABLED\n"
               "    return Color0 * 0.5;\n"
               "#else\n"
               "    return Color0;\n"
               "#endif\n"
               "}\n";
        // This version tag has no blank after its colon while the one above has; both sources must
        // compile.
        std::ofstream(scratch->File("Pass.vsh"))
            << "// <version:vs_2_0>\n"
               "float4x4 TWorldViewProjection : register(c4);\n"
               "float4 VS(float4 p : POSITION) : POSITION { return mul(p, TWorldViewProjection); }\n";
    }
};

TEST_F(ShaderTest, EqualRequestsShareOneShaderAndVariantsHangBelowTheirHead)
{
    // Counts are compared with this starting value, since the server already has holders of its
    // own.
    const int32_t serverHolders = server->GetRefCount();
    PixelShader* plain = server->CreatePixelShader("test:Tint.psh", nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetRegister(0), 2);                   // "Color0"
    EXPECT_EQ(plain->GetRegister(1), SHADER_NO_REGISTER);  // "Color1" is not used
    // Each separate shader holds one reference on the server. The equal request below, spelled in
    // other case, returns the same object.
    EXPECT_EQ(server->GetRefCount(), serverHolders + 1);
    EXPECT_EQ(server->CreatePixelShader("TEST:tint.PSH", nullptr), plain);
    // The count starts at 0 for a single holder, so two requests give 1.
    EXPECT_EQ(plain->m_iRefCount, 1);

    const PixelShaderKey masked{1};
    PixelShader* variant = server->CreatePixelShader("test:Tint.psh", &masked);
    ASSERT_NE(variant, nullptr);
    EXPECT_NE(variant, plain);
    EXPECT_EQ(variant->m_pHead, plain);
    EXPECT_EQ(server->GetRefCount(), serverHolders + 2);

    // The head goes: its variant becomes the head and is still found.
    EXPECT_EQ(plain->Release(), 0);
    // Two requests need two releases: the count goes 1, 0, -1, and -1 means the shader is gone.
    EXPECT_EQ(plain->Release(), -1);
    EXPECT_EQ(variant->m_pHead, nullptr);
    // This adds a second holder to the variant, which is why it is released twice below.
    EXPECT_EQ(server->CreatePixelShader("test:Tint.psh", &masked), variant);
    PixelShader* again = server->CreatePixelShader("test:Tint.psh", nullptr);
    ASSERT_NE(again, nullptr);
    // The shader without a key now hangs below the variant: the head is whichever was there first,
    // not the plain one.
    EXPECT_EQ(again->m_pHead, variant);
    again->Release();
    variant->Release();
    variant->Release();
    EXPECT_EQ(server->GetRefCount(), serverHolders);

    VertexShader* vertex = server->CreateVertexShader("test:Pass.vsh", nullptr);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->GetRegister(VSREG_WORLD_VIEW_PROJECTION), 4);
    EXPECT_EQ(vertex->GetRegister(VSREG_BONES_PALETTE), 0);  // undeclared: 0
    // Pass.vsh declares neither matrix, yet the bone palette reads 0 and this one
    // SHADER_NO_REGISTER, so a 0 does not prove a declaration.
    EXPECT_EQ(vertex->GetRegister(VSREG_WORLD), SHADER_NO_REGISTER);
    VertexShaderKey lit;
    lit.flags = VSKEY_LIGHTING;
    VertexShader* litShader = server->CreateVertexShader("test:Pass.vsh", &lit);
    // The source has no conditional parts, so sharing is decided by the key and not by the
    // compiled result.
    EXPECT_NE(litShader, vertex);
    litShader->Release();
    vertex->Release();

    EXPECT_EQ(server->CreatePixelShader("test:None.psh", nullptr), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Can't find/compile pixel shader <test:None.psh>"));
}

TEST(FindKeyword, TheTagValueAfterItsColon)
{
    char value[32];
    EXPECT_STREQ(FindKeyword("// <version:   ps_3_0> rest", "version", value, sizeof(value)), "ps_3_0");
    // The keyword must match in case, unlike shader names.
    EXPECT_EQ(FindKeyword("// <Version: ps_3_0>", "version", value, sizeof(value)), nullptr);
    // A tag holding nothing but blanks counts as not found.
    EXPECT_EQ(FindKeyword("<note> <version: >", "version", value, sizeof(value)), nullptr);
    EXPECT_STREQ(FindKeyword("<a: 1> <version:vs_1_1>", "version", value, sizeof(value)), "vs_1_1");
    // Size 7 leaves six characters and the terminator, so the longer value is cut to "vs_2_0".
    EXPECT_STREQ(FindKeyword("<version:vs_2_0_and_more>", "version", value, 7), "vs_2_0");
    EXPECT_EQ(FindKeyword("no tags at all", "version", value, sizeof(value)), nullptr);
    // Letters are hashed as capitals, weighted by their place from 1: 65 + 132 = 197, and 197 % 16
    // = 5.
    EXPECT_EQ(ShaderNameHash("ab"), static_cast<int32_t>((65 * 1 + 66 * 2) % 16));
    EXPECT_EQ(ShaderNameHash("AB"), ShaderNameHash("ab"));
}

}  // namespace
}  // namespace RenderTest
