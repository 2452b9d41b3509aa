// Without a display: every text row of every screen names a widget slot and
// a key of the text table, so a typo shows up here rather than as a key on
// screen, and the areas are listed once each.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ui/shell/language_ui.h"
#include "ui/model/localization.h"

namespace {

TEST(UiTextTablesTest, EveryRowNamesAWidgetSlotAndAKnownKey) {
    ASSERT_GT(ui_language_area_count(), 0);
    std::set<std::string> names;
    int rows = 0;
    for (int i = 0; i < ui_language_area_count(); ++i) {
        const UiLanguageArea* area = ui_language_area(i);
        ASSERT_NE(area, nullptr);
        SCOPED_TRACE(area->name);
        EXPECT_TRUE(names.insert(area->name).second) << "listed twice";
        EXPECT_NE(area->apply, nullptr);
        if (!area->texts) continue;
        for (size_t r = 0; r < area->texts->count; ++r) {
            const UiTextRow& row = area->texts->rows[r];
            EXPECT_NE(row.slot, nullptr) << "row " << r;
            ASSERT_NE(row.key, nullptr) << "row " << r;
            EXPECT_NE(tr(row.key), row.key) << "no text for the key " << row.key;
            ++rows;
        }
    }
    EXPECT_GT(rows, 0);
    EXPECT_EQ(ui_language_area(-1), nullptr);
    EXPECT_EQ(ui_language_area(ui_language_area_count()), nullptr);
}

}  // namespace
