// Tax-site address resolution over a store substitute that records what it was asked.
#include "tax_site/tax_config.h"

#include <gtest/gtest.h>

#include <map>

namespace vantora::tax_site {
namespace {

struct MemoryStore : TaxConfigStore {
    mutable TaxSiteConfig saved;
    mutable std::map<std::string, std::string> settings;
    std::vector<CachedSubject> subjects;
    mutable std::map<std::string, std::string> regions;
    // Counts writes, so a test can tell "nothing was saved" from "the same value was saved again".
    mutable int saves = 0;

    TaxSiteConfig load_tax_config() const override { return saved; }
    void save_tax_config(const std::string& province, const std::string& tax_url) const override {
        saved = {province, tax_url};
        ++saves;
    }
    std::string get_setting(const std::string& key, const std::string& fallback) const override {
        auto it = settings.find(key);
        return it == settings.end() ? fallback : it->second;
    }
    std::vector<CachedSubject> list_cached_subjects() const override { return subjects; }
    std::string get_cached_tax_url(const std::string& province) const override {
        auto it = regions.find(province);
        return it == regions.end() ? std::string() : it->second;
    }
    void sync_tax_regions(const std::vector<records::TaxRegionRecord>& list) const override {
        for (const auto& region : list) regions[region.province] = region.tax_url;
    }
};

TEST(TaxSiteAddress, FetchesTheRegionsOnceAndAnswersFromTheSavedConfigurationAfterwards) {
    MemoryStore store;
    store.subjects = {{"s1", "江苏", false}, {"s2", "安徽", true}};
    int fetches = 0;
    auto fetch = [&] {
        ++fetches;
        return std::vector<records::TaxRegionRecord>{{"安徽", "https://etax.anhui.example/"},
                                                     {"江苏", "https://etax.jiangsu.example/"}};
    };
    auto first = resolve_browser_tax_config(store, "", fetch);
    EXPECT_EQ(first.province, "安徽");
    EXPECT_EQ(first.tax_url, "https://etax.anhui.example/");
    EXPECT_EQ(store.saved.tax_url, "https://etax.anhui.example/");
    auto again = resolve_browser_tax_config(store, "s1", fetch);
    EXPECT_EQ(again.tax_url, "https://etax.anhui.example/") << "a saved address wins whatever the subject";
    EXPECT_EQ(fetches, 1);
}

TEST(TaxSiteAddress, PicksTheSubjectThenFallsBackToTheSavedProvince) {
    struct Case {
        std::string name;
        std::vector<CachedSubject> subjects;
        std::string subject_id;
        std::string default_setting;
        std::string saved_province;
        std::string province;
        // An empty url means that no address was found, in which case nothing may be saved either.
        std::string url;
    };
    // The rows walk down the order of choice: the given id, the default_subject_id setting, the
    // default flag, a lone subject, then the saved province. The unknown id "zz" falls through to
    // the flagged s2. " s1 " and " 安徽 " carry blanks that must be trimmed before they match.
    const std::vector<Case> cases = {
        {"given id", {{"s1", "江苏", false}, {"s2", "安徽", true}}, "s1", "", "", "江苏", "J"},
        {"setting", {{"s1", "江苏", false}, {"s2", "安徽", false}}, "", " s1 ", "", "江苏", "J"},
        {"default flag", {{"s1", "江苏", false}, {"s2", "安徽", true}}, "zz", "", "", "安徽", "A"},
        {"single subject", {{"s1", "江苏", false}}, "", "", "", "江苏", "J"},
        {"two without default",
         {{"s1", "江苏", false}, {"s2", "安徽", false}},
         "",
         "",
         " 安徽 ",
         "安徽",
         "A"},
        {"province unknown to the cache", {{"s1", "西藏", false}}, "", "", "", "西藏", ""},
        {"nothing at all", {}, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        store.subjects = c.subjects;
        store.regions = {{"江苏", "J"}, {"安徽", "A"}};
        // Left unset for the other rows, so that they also cover the path where get_setting
        // returns its fallback.
        if (!c.default_setting.empty()) store.settings["default_subject_id"] = c.default_setting;
        // The address stays empty on purpose: a saved address would win before any subject is
        // looked at, as the test above shows.
        store.saved.province = c.saved_province;
        // No fetcher is passed, so the two regions cached above are the sole source of addresses.
        auto result = resolve_browser_tax_config(store, c.subject_id);
        EXPECT_EQ(result.province, c.province);
        EXPECT_EQ(result.tax_url, c.url);
        // 西藏 is a known province without a cached address: the result names it, but saves stays 0.
        EXPECT_EQ(store.saves, c.url.empty() ? 0 : 1);
    }
}

TEST(TaxSiteAddress, AFetcherErrorReachesTheCaller) {
    MemoryStore store;
    store.subjects = {{"s1", "安徽", true}};
    EXPECT_THROW(resolve_browser_tax_config(store, "",
                                            []() -> std::vector<records::TaxRegionRecord> {
                                                throw std::runtime_error("云端不可用");
                                            }),
                 std::runtime_error);
    EXPECT_EQ(store.saves, 0);
}

TEST(TaxSiteAddress, WorksOnTheClientStoreWithTheBrowserChoice) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vantora-taxconfig-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    {
        store::ClientStore store(dir / "client.db");
        store.sync_subject_cache(
            records::subjects_from_json(nlohmann::ordered_json::array({{{"public_id", "s1"},
                                                                        {"name", "上海测试商贸有限公司"},
                                                                        {"province", "安徽"},
                                                                        {"is_default", true}}})));
        int fetches = 0;
        auto fetch = [&] {
            ++fetches;
            return std::vector<records::TaxRegionRecord>{{"安徽", "https://etax.anhui.example/"}};
        };
        auto first = resolve_browser_tax_config(store, "", fetch);
        EXPECT_EQ(first.tax_url, "https://etax.anhui.example/");
        EXPECT_EQ(store.load_tax_config().province, "安徽");
        EXPECT_EQ(resolve_browser_tax_config(store, "", fetch).tax_url, "https://etax.anhui.example/");
        EXPECT_EQ(fetches, 1);

        EXPECT_EQ(load_browser_choice(store), "edge");
        store.set_setting("tax_browser_choice", "Firefox");
        EXPECT_EQ(load_browser_choice(store), "edge");
        EXPECT_EQ(save_browser_choice(store, " Chrome "), "chrome");
        EXPECT_EQ(store.get_setting("tax_browser_choice"), "chrome");
        EXPECT_EQ(load_browser_choice(store), "chrome");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantora::tax_site
