// Web pages: the legal pages of the bundle with their titles and text, a remote page over real
// HTTP from a loopback peer, the progress bar's geometry and colours, page names that are no
// plain name refused, a fixed title, and HTML and text handed in directly.
#include "app/ui/web_controller.h"

#include <gtest/gtest.h>

#include "app/ui/picking_test_env.h"
#include "testkit/storage/storage_server.h"

namespace {

using picking_test::PickingTest;

class WebPages : public PickingTest {
 protected:
  // Pushing loads the page's view and with it starts the load, so properties such as url or
  // bd_name must be set before this call.
  template <class T>
  std::shared_ptr<T> push(std::shared_ptr<T> page) {
    nav->pushViewController(page, true);
    advance(0.5);
    return page;
  }
  // The page has finished and its bar is gone.
  bool finished(const std::shared_ptr<VLWebController>& page) {
    return until([&] {
      return !page->web_vieu->isLoading() && page->web_vieu->estimatedProgress() == 1 &&
             page->progress->visibleFrame().isEmpty();
    });
  }
  // Reads the navigation item and not the controller's title, so it checks what the user sees; a
  // missing title counts as empty.
  std::string shownTitle(const std::shared_ptr<VLWebController>& page) {
    return page->navi_item->title().value_or("");
  }
};

TEST_F(WebPages, LegalPagesOfTheBundleShowTheirTitleAndText) {
  const struct {
    const char* name;
    const char* title;
    const char* text;
  } pages[] = {{"policy", "Privacy Policy", "We do not sell your personal information"},
               {"term", "Terms of Use", "You must be at least 18 years old"}};
  // Each page is popped before the next is pushed, so every round starts from the same stack.
  for (const auto& p : pages) {
    auto page = std::make_shared<VLBundleHtmlController>();
    page->bd_name = p.name;
    push(page);
    ASSERT_TRUE(finished(page)) << p.name;
    EXPECT_EQ(shownTitle(page), p.title);
    EXPECT_NE(page->web_vieu->pageText().find(p.text), std::string::npos) << p.name;
    EXPECT_NE(page->web_vieu->pageText().find("Velmora"), std::string::npos) << p.name;
    nav->popViewController(false);
    advance(0.5);
  }
}

TEST_F(WebPages, RemotePageOverHttpGivesTitleAndProgress) {
  base::TempDir dir;
  // The server works in the temporary directory, which is declared first and therefore outlives
  // it.
  testkit::StorageServer server({.folder = dir.path()});
  ASSERT_TRUE(server.running());
  server.peer().on("GET", "/help",
                   testkit::PeerReply{.status = 200,
                                      .body = "<html><head><title>Help centre</title></head>"
                                              "<body><p>How to verify your photo</p></body></html>",
                                      .content_type = "text/html"});
  auto page = std::make_shared<VLWebUrlController>();
  page->url = server.url("help");
  std::vector<double> seen;
  push(page);
  // The observer is added after the push, so early values may be missed; the test therefore relies
  // only on the last one being 1.
  page->web_vieu->addProgressObserver([&](double p) { seen.push_back(p); });
  ASSERT_TRUE(finished(page));
  EXPECT_EQ(shownTitle(page), "Help centre");
  EXPECT_NE(page->web_vieu->pageText().find("How to verify your photo"), std::string::npos);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1);
}

// Once the first load is over, the progress methods are called by hand, so the geometry does not
// depend on load timing. The expected values are for a 375-point classic screen, whose navigation
// bar ends at y = 64.
TEST_F(WebPages, BarFollowsTheProgressBelowTheBarAndGoesAfterTheEnd) {
  auto page = push(std::make_shared<VLWebHtmlController>("<p>x</p>", std::nullopt));
  ASSERT_TRUE(finished(page));
  page->dealWithProgress(0.5);
  // 0.5 × 375 + 2 = 189.5, starting one point left of the screen.
  EXPECT_EQ(page->progress->visibleFrame(), (ui::Rect{-1, 64, 189.5, 4}));
  page->dealWithProgress(0);
  EXPECT_EQ(page->progress->visibleFrame(), (ui::Rect{-1, 64, 2, 4}));
  auto group = page->progress->animationForKey("group");
  ASSERT_TRUE(group);
  EXPECT_DOUBLE_EQ(group->duration, 0.1);
  EXPECT_FALSE(group->removedOnCompletion);
  // A second is far longer than the 0.1 s step, so this shows that a bar still in progress stays
  // after its animation has ended.
  advance(1);
  EXPECT_FALSE(page->progress->visibleFrame().isEmpty());
  // The end fills the width for 0.1 s, then the bar is gone.
  page->didFinishNavigation(*page->web_vieu);
  EXPECT_EQ(page->progress->visibleFrame(), (ui::Rect{0, 64, 375, 4}));
  advance(0.2);
  EXPECT_TRUE(page->progress->visibleFrame().isEmpty());
  // The layer's own frame never changed; only the animation made the bar visible.
  EXPECT_TRUE(page->progress->frame().isEmpty());
  // The colours swap back and forth every 5 s, for good.
  auto colours = std::dynamic_pointer_cast<const ui::BasicAnimation>(
      page->progress->animationForKey("colors"));
  ASSERT_TRUE(colours);
  EXPECT_DOUBLE_EQ(colours->duration, 5);
  EXPECT_TRUE(colours->autoreverses);
  EXPECT_EQ(colours->repeatCount, ui::kRepeatForever);
  // The layer keeps its original colour order, because the swap lives in the animation alone.
  EXPECT_EQ(page->progress->colors(),
            (std::vector<ui::Color>{ui::Color::rgb(0x3389E2), ui::Color::rgb(0x85DB47)}));
}

// Most of these names fail the character check. "missing" passes it but has no file in the bundle,
// so both ways into the failure branch are covered, and the bar must be gone after either.
TEST_F(WebPages, PageNameThatIsNoPlainNameLoadsNothing) {
  for (const char* name : {"../Info", "images/fish@2x", "policy.html", "", "missing", "a b"}) {
    auto page = std::make_shared<VLBundleHtmlController>();
    page->bd_name = name;
    push(page);
    advance(0.5);
    EXPECT_FALSE(page->web_vieu->url()) << name;
    EXPECT_TRUE(page->web_vieu->pageText().empty()) << name;
    EXPECT_TRUE(page->progress->visibleFrame().isEmpty()) << name;
    nav->popViewController(false);
    advance(0.5);
  }
  EXPECT_TRUE(VLBundleHtmlController::isPageName("term"));
  EXPECT_TRUE(VLBundleHtmlController::isPageName("faq_2-en"));
  // A percent-encoded slash is refused as it stands; nothing is decoded before the check.
  EXPECT_FALSE(VLBundleHtmlController::isPageName("..%2Fuser"));
}

// The page is the one that shows "Privacy Policy" when no title is fixed, so the shorter text can
// only come from naviT.
TEST_F(WebPages, FixedTitleWinsOverThePagesTitle) {
  auto page = std::make_shared<VLBundleHtmlController>();
  page->bd_name = "policy";
  page->naviT = "Privacy";
  push(page);
  ASSERT_TRUE(finished(page));
  EXPECT_EQ(shownTitle(page), "Privacy");
}

// The HTML must be interpreted, since its title element becomes the screen title. The plain text
// must come back with "<" and "&" intact, which shows that the escaping and the page's decoding
// cancel out.
TEST_F(WebPages, HtmlAndTextAreShownAsGiven) {
  auto html = push(std::make_shared<VLWebHtmlController>(
      "<title>Gift rules</title><p>Gifts have no cash value.</p>", std::nullopt));
  ASSERT_TRUE(finished(html));
  EXPECT_EQ(shownTitle(html), "Gift rules");
  auto text = push(
      std::make_shared<VLWebDataController>("2 < 3 & plain", "text/plain", "utf-8", std::nullopt));
  ASSERT_TRUE(finished(text));
  EXPECT_NE(text->web_vieu->pageText().find("2 < 3 & plain"), std::string::npos);
}

}  // namespace
