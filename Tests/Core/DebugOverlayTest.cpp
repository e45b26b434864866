/*
 * Checks that a debug page brings a boolean console variable and an entry in the page list with
 * it, and that both are gone once the page is destroyed.
 */
#include "Core/DebugOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(DebugPage, IsASwitchNamedLikeThePageForAsLongAsThePageLives)
{
    {
        Vask::DebugPage page("d_test_page", true);
        ASSERT_EQ(Vask::FindConVar("D_TEST_PAGE"), Vask::FindConVar("d_test_page"));
        Vask::ConVar* variable = Vask::FindConVar("d_test_page");
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(variable->GetType(), Vask::ConVar::TYPE_BOOL);
        EXPECT_TRUE(page.IsEnabled());
        variable->SetBool(false);
        EXPECT_FALSE(page.IsEnabled());
        const auto& pages = Vask::GetDebugPages();
        EXPECT_NE(std::find(pages.begin(), pages.end(), &page), pages.end());
    }
    // The block has ended and destroyed the page; the list is empty only if no other page is alive
    // in this process.
    EXPECT_EQ(Vask::FindConVar("d_test_page"), nullptr);
    EXPECT_TRUE(Vask::GetDebugPages().empty());
}

}  // namespace
