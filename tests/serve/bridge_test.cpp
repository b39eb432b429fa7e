/*
 * Checks, by comparing strings and without running any JavaScript, the script that carries
 * window.__ORVANE__, where inject_bridge puts it in a document, and the one-line script that
 * passes an event to the page.
 */
#include "platform/desktop/bridge.h"

#include <gtest/gtest.h>

using namespace desktop;

TEST(Bridge, ConfigIsFilledInSafely) {
  auto s = bridge_script({"orvane://localhost/ipc/", "http://127.0.0.1:5/t/", ""});
  // The empty third field comes out as null, not as an empty string.
  EXPECT_NE(s.find(R"({"ipc": "orvane://localhost/ipc/", "media": "http://127.0.0.1:5/t/", "events": null})"),
            std::string::npos);
  EXPECT_EQ(s.find("ORVANE_CONFIG"), std::string::npos);
  EXPECT_NE(s.find("window.__ORVANE__"), std::string::npos);
  // A value cannot end the inline script it is placed in.
  auto evil = bridge_script({"/ipc/</script><script>alert(1)//", "", "/events"});
  EXPECT_EQ(evil.find("</script>"), std::string::npos);
  EXPECT_NE(evil.find(R"("events": "/events")"), std::string::npos);
}

TEST(Bridge, InjectedFirstInTheHead) {
  BridgeConfig c{"/ipc/", "", "/events"};
  auto html = inject_bridge("<!doctype html><html><head><title>x</title></head></html>", c);
  auto script = html.find("<script>");
  ASSERT_NE(script, std::string::npos);
  EXPECT_LT(html.find("<head>"), script);
  EXPECT_LT(script, html.find("<title>"));
  // With no head to aim at, the script goes to offset 0, ahead of the text.
  EXPECT_EQ(inject_bridge("plain", c).find("<script>"), 0u);
}

TEST(Bridge, EmitScript) {
  EXPECT_EQ(emit_script("render-progress", R"({"id":1,"seconds":2.0})"),
            R"(window.__ORVANE__ && window.__ORVANE__._emit("render-progress", {"id":1,"seconds":2.0});)");
}
