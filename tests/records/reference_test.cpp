// The cloud's reference lists read into records: what is left out and what fails the list.
#include "records/reference.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantora::records {
namespace {

using nlohmann::ordered_json;

TEST(ReferenceRecords, ASubjectWithoutPublicIdFailsTheWholeList) {
    const ordered_json good = {{"public_id", "s1"}, {"name", "新名称"}};
    // A missing, blank or null public_id and an entry that is no object each follow a valid
    // subject, so the throw shows that no partial list is returned.
    for (const ordered_json& bad : {ordered_json{{"name", "无编号"}}, ordered_json{{"public_id", "  "}},
                                    ordered_json{{"public_id", nullptr}}, ordered_json("not an object")}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(subjects_from_json(ordered_json::array({good, bad})), RecordError);
    }
    EXPECT_EQ(subjects_from_json(ordered_json::array({good})).size(), 1u);
}

TEST(ReferenceRecords, EntriesWithoutKeyOrTextAreLeftOutAndAnythingButAListIsEmpty) {
    // Unlike subjects, these three lists drop an unusable entry and keep the rest: two entries go
    // in and one comes out.
    EXPECT_EQ(products_from_json(ordered_json::array({{{"name", "无编号"}}, {{"id", "p1"}}})).size(), 1u);
    EXPECT_EQ(qrcodes_from_json(ordered_json::array({"not an object", {{"public_id", "q1"}}})).size(), 1u);
    EXPECT_EQ(tax_regions_from_json(
                  ordered_json::array({{{"province", "安徽"}}, {{"province", "江苏"}, {"tax_url", "u"}}}))
                  .size(),
              1u);
    // An announcement with only an id and a title is dropped, which leaves the list empty.
    EXPECT_EQ(announcements_from_json(ordered_json::array({{{"id", "a1"}, {"title", "t"}}})).size(), 0u);
    // A value that is not an array gives an empty list without an exception, even for subjects,
    // where a bad entry inside an array throws.
    for (const ordered_json& not_a_list :
         {ordered_json::object(), ordered_json(nullptr), ordered_json("x")}) {
        EXPECT_TRUE(subjects_from_json(not_a_list).empty());
        EXPECT_TRUE(products_from_json(not_a_list).empty());
    }
}

}  // namespace
}  // namespace vantora::records
