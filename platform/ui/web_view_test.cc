// The web view stand-in against a loopback page, strings and files.
#include "platform/ui/web_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/ui/internal/test_env.h"
#include "testkit/http/http_peer.h"

namespace ui {
namespace {

// The URL must parse: the optional is dereferenced without a check.
net::Request get(const std::string& url) {
  net::Request r;
  r.url = *net::Url::parse(url);
  return r;
}

// Counts the delegate calls and keeps the last error, so tests can assert how often each outcome
// was reported.
class Navigation : public WebNavigationDelegate {
 public:
  int started = 0, finished = 0, failed = 0;
  base::Error error;
  void didStartProvisionalNavigation(WebView&) override { ++started; }
  void didFinishNavigation(WebView&) override { ++finished; }
  void didFailProvisionalNavigation(WebView&, const base::Error& e) override {
    ++failed;
    error = e;
  }
};

class WebViewTest : public testing::UiTest {
 protected:
  // The view holds its delegate weakly, so the fixture's nav member is what keeps it alive. It is
  // already built here, as member initialisers run before the constructor body.
  WebViewTest() {
    web = make<WebView>(Rect{0, 64, 375, 603});
    web->setNavigationDelegate(nav);
    web->addTitleObserver([this](const std::string& t) { titles.push_back(t); });
    web->addProgressObserver([this](double p) { progress.push_back(p); });
    window_->addSubview(web);
  }
  // Runs the main loop until a load finishes or fails, and returns false after ten seconds. The
  // counters are never reset, so it waits only for the first outcome in a test.
  bool waitForEnd() {
    return base::RunLoop::main().run_until([&] { return nav->finished + nav->failed > 0; },
                                           std::chrono::seconds(10));
  }
  std::shared_ptr<WebView> web;
  std::shared_ptr<Navigation> nav = std::make_shared<Navigation>();
  std::vector<std::string> titles;
  std::vector<double> progress;
};

TEST_F(WebViewTest, LoopbackPageGivesTitleAndProgressToObservers) {
  testkit::HttpPeer peer;
  ASSERT_TRUE(peer.running());
  std::string big(20000, 'x');
  testkit::PeerReply page = testkit::PeerReply::text(
      "<html><head><title>  Terms &amp;\n Privacy </title></head><body><h1>Terms</h1><p>" + big +
      "</p></body></html>");
  page.content_type = "text/html";
  peer.on("GET", "/terms", page);
  web->load(get(peer.url("/terms")));
  EXPECT_TRUE(web->isLoading());
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(nav->started, 1);
  EXPECT_EQ(nav->finished, 1);
  EXPECT_EQ(web->title(), "Terms & Privacy");
  EXPECT_EQ(titles, std::vector<std::string>{"Terms & Privacy"});
  // How many partial values arrive depends on how the transfer is split, so only the first value,
  // the last and the rising order are fixed.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0.1);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_FALSE(web->isLoading());
  EXPECT_EQ(web->lastStatus(), 200);
  // The tags between heading and paragraph each become a space, and the run collapses to one.
  EXPECT_EQ(web->pageText().substr(0, 8), "Terms xx");
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST_F(WebViewTest, UnreachablePageFailsAndCompletesTheProgress) {
  int port;
  {
    testkit::HttpPeer gone;
    // The peer is destroyed at the end of the block, which leaves a port number that was just in
    // use but has no listener.
    port = gone.port();
  }
  web->load(get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(nav->failed, 1);
  EXPECT_EQ(nav->finished, 0);
  EXPECT_EQ(nav->error.domain, net::kErrorDomain);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(titles.empty());
}

TEST_F(WebViewTest, HtmlStringAndBundleFileLoadOnTheNextTurn) {
  web->loadHTMLString("<title>About</title><body>Version 1</body>");
  // The page must not finish inside the load call itself; it arrives when the loop next turns.
  EXPECT_EQ(nav->finished, 0);
  advance(0);
  EXPECT_EQ(web->title(), "About");
  EXPECT_EQ(web->pageText(), "Version 1");
  // Strings have no transfer to measure, so progress goes straight from the start value to 1.
  EXPECT_EQ(progress, (std::vector<double>{0.1, 1.0}));

  auto dir =
      std::filesystem::temp_directory_path() / ("web_view_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "help.html")
      << "<html><title>Help &#38; FAQ</title><body><script>x()</script>"
         "Ask us</body></html>";
  web->loadFile(dir / "help.html");
  advance(0);
  EXPECT_EQ(web->title(), "Help & FAQ");
  EXPECT_EQ(web->pageText(), "Ask us");
  EXPECT_TRUE(web->url()->is_file());
  // The failure is also delivered on the next turn, and finished keeps the counts of the two
  // earlier loads.
  web->loadFile(dir / "missing.html");
  advance(0);
  EXPECT_EQ(nav->failed, 1);
  std::filesystem::remove_all(dir);
}

// Both pages are queued before the loop turns. The second load raised the navigation number, so
// the first page's turn finds a stale number and changes nothing.
TEST_F(WebViewTest, LaterLoadSupersedesAnEarlierOne) {
  web->loadHTMLString("<title>First</title>");
  web->loadHTMLString("<title>Second</title>");
  advance(0);
  EXPECT_EQ(titles, std::vector<std::string>{"Second"});
  EXPECT_EQ(nav->finished, 1);
}

// Covers upper-case tags, attributes, text without markup, an unclosed title and character
// references. An unclosed title yields neither title nor text, because the text scan skips to the
// end. The reference &#xE9; becomes the UTF-8 bytes C3 A9, while the unknown one stays as written.
TEST(HtmlText, TitlesAndTextFromMarkup) {
  struct Case {
    std::string html, title, text;
  } cases[] = {
      {"<TITLE>Caps</TITLE>", "Caps", ""},
      {"<title lang=en>A&lt;B&gt;</title><body><p>one</p><p>two</p></body>", "A<B>", "one two"},
      {"no markup", "", "no markup"},
      {"<title>unclosed", "", ""},
      {"<body>caf&#xE9; &bogus; </body>", "", "caf\xC3\xA9 &bogus;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlTitle(c.html), c.title) << c.html;
    EXPECT_EQ(htmlText(c.html), c.text) << c.html;
  }
}

}  // namespace
}  // namespace ui
