// The catalogue against a fake cloud and a real store: the cloud first, the cache after.
#include "workflows/catalogue.h"

#include "cloud/api_errors.h"
#include "tests/store/store_test_support.h"
#include "tests/workflows/fake_cloud.h"

#include <gtest/gtest.h>

namespace vantora::workflows {
namespace {

using nlohmann::ordered_json;

const ordered_json SUBJECT = {{"public_id", "s1"}, {"name", "甲公司"}, {"province", "上海"}};
const ordered_json PRODUCT = {{"id", "p1"}, {"name", "咨询服务"}, {"unit", "项"}};
const ordered_json QRCODE = {{"id", "q1"}, {"name", "前台"}, {"invoice_subject_id", "s1"}};

class CatalogueTest : public store::testing::StoreTest {
  protected:
    testing::FakeCloud cloud;
    Catalogue catalogue() { return Catalogue(store, cloud.build_api()); }
};

TEST_F(CatalogueTest, FetchPutsTheCloudsListIntoEachCache) {
    cloud.answer("GET", "/api/client/subjects/",
                 {{"subjects", {SUBJECT, {{"public_id", "s2"}, {"name", "乙公司"}, {"is_default", true}}}}});
    cloud.answer("GET", "/api/client/products/", {{"products", {PRODUCT}}});
    cloud.answer("GET", "/api/client/qrcodes/", {{"qrcodes", {QRCODE}}});
    cloud.answer(
        "GET", "/api/client/tax-regions/",
        {{"regions", {{{"province", " 上海 "}, {"tax_url", "https://etax.sh/"}}, {{"province", "江苏"}}}}});
    cloud.start();

    const struct {
        CatalogueKind kind;
        std::size_t count;
        std::size_t cached;
        std::size_t (*in_cache)(const store::ClientStore&);
    } cases[] = {
        {CatalogueKind::subjects, 2, 2,
         [](const store::ClientStore& s) { return s.list_cached_subjects().size(); }},
        {CatalogueKind::products, 1, 1,
         [](const store::ClientStore& s) { return s.list_cached_products().size(); }},
        {CatalogueKind::qrcodes, 1, 1,
         [](const store::ClientStore& s) { return s.list_cached_qrcodes().size(); }},
    };
    for (const auto& c : cases) {
        const CatalogueOutcome outcome = catalogue().fetch(c.kind);
        EXPECT_TRUE(outcome.ok()) << outcome.error;
        EXPECT_EQ(outcome.count, c.count);
        EXPECT_EQ(c.in_cache(store), c.cached);
    }
    EXPECT_EQ(store.get_setting("default_subject_id"), "s2") << "the cloud's default becomes the local one";

    std::map<std::string, std::string> provinces;
    EXPECT_TRUE(catalogue().fetch_regions(provinces).ok());
    EXPECT_EQ(provinces, (std::map<std::string, std::string>{{"上海", "https://etax.sh/"}}));
}

TEST_F(CatalogueTest, ASaveCachesOnlyTheRecordTheCloudAnswersWith) {
    cloud.answer("POST", "/api/client/products/save/", {{"product", PRODUCT}});
    cloud.answer("POST", "/api/client/qrcodes/save/", {{"ok", true}});
    cloud.start();
    const CatalogueOutcome saved = catalogue().save(CatalogueKind::products, {{"name", "咨询服务"}});
    EXPECT_TRUE(saved.ok() && saved.cloud_done) << saved.error;
    EXPECT_EQ(saved.count, 1u);
    ASSERT_EQ(store.list_cached_products().size(), 1u);
    EXPECT_EQ(store.list_cached_products()[0].name, "咨询服务");

    const CatalogueOutcome unanswered = catalogue().save(CatalogueKind::qrcodes, {{"name", "前台"}});
    EXPECT_TRUE(unanswered.ok());
    EXPECT_EQ(unanswered.count, 0u);
    EXPECT_TRUE(store.list_cached_qrcodes().empty());
    EXPECT_EQ(cloud.received().front(), R"(/api/client/products/save/ {"name":"咨询服务"})");
}

TEST_F(CatalogueTest, TheCacheKeepsWhatTheCloudRefusedToDelete) {
    cloud.answer("POST", "/api/client/subjects/delete/", {{"ok", true}});
    cloud.answer("POST", "/api/client/products/delete/", {{"message", "商品已被二维码使用"}}, 400);
    cloud.start();
    store.sync_subject_cache(records::subjects_from_json(ordered_json::array({SUBJECT})));
    store.sync_product_cache(records::products_from_json(ordered_json::array({PRODUCT})));

    const CatalogueOutcome deleted = catalogue().remove(CatalogueKind::subjects, "s1");
    EXPECT_TRUE(deleted.ok() && deleted.cloud_done) << deleted.error;
    EXPECT_TRUE(store.list_cached_subjects().empty());

    const CatalogueOutcome refused = catalogue().remove(CatalogueKind::products, "p1");
    EXPECT_FALSE(refused.cloud_done);
    EXPECT_EQ(refused.error, "商品已被二维码使用");
    EXPECT_EQ(store.list_cached_products().size(), 1u);
}

TEST_F(CatalogueTest, WithoutASessionNothingIsSentAndTheOperatorIsTold) {
    const Catalogue offline(store, {});
    for (const CatalogueKind kind :
         {CatalogueKind::subjects, CatalogueKind::products, CatalogueKind::qrcodes}) {
        const CatalogueOutcome outcome = offline.fetch(kind);
        EXPECT_EQ(outcome.error, cloud::SERVER_NO_RESPONSE_MESSAGE);
        EXPECT_FALSE(outcome.cloud_done);
    }
}

}  // namespace
}  // namespace vantora::workflows
