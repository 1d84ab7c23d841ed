// The tasks tab's browser choice: what the tab does not offer counts as Edge, in and out of the store.
#include "workflows/browser_choice.h"

#include "tests/store/store_test_support.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

class BrowserChoiceTest : public store::testing::StoreTest {};

TEST_F(BrowserChoiceTest, OnlyChromeOrEdgeIsKept) {
    EXPECT_EQ(load_tab_browser_choice(store), BROWSER_EDGE) << "nothing stored";
    const struct {
        const char* chosen;
        const char* kept;
    } cases[] = {
        {" Chrome ", BROWSER_CHROME}, {"edge", BROWSER_EDGE}, {"auto", BROWSER_EDGE}, {"", BROWSER_EDGE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(save_tab_browser_choice(store, c.chosen), c.kept);
        EXPECT_EQ(load_tab_browser_choice(store), c.kept);
    }
    store.set_setting(tax_site::TAX_BROWSER_CHOICE_SETTING, "firefox");
    EXPECT_EQ(load_tab_browser_choice(store), BROWSER_EDGE);
}

}  // namespace
}  // namespace vantora::workflows
