// The display back end's choice over a table of environments: what is asked for
// (JQ_DISPLAY or a selection), whether a desktop display is there, and which back
// ends open.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/win/display/JQDisplayBackend.h"

namespace nJQWin {
namespace {

TEST(DisplayChoice, TableOfEnvironments) {
  struct Case {
    const char* label;
    const char* requested;
    bool desktop;
    std::set<std::string> opens;  // back ends whose Init succeeds
    std::string chosen;           // empty: the choice fails
    std::string message;          // a part of the message; empty: no message at all
  };
  const std::set<std::string> both = {"sdl", "headless"}, headlessOnly = {"headless"};
  const Case cases[] = {
      {"headless forced", "headless", false, both, "headless", ""},
      {"headless forced on a desktop", "headless", true, both, "headless", ""},
      {"sdl forced without display", "sdl", false, headlessOnly, "", "no desktop display"},
      {"sdl forced without display, SDL2 would open off-screen", "sdl", false, both, "", "no desktop display"},
      {"sdl forced, SDL2 cannot open the desktop", "sdl", true, headlessOnly, "", "cannot be opened (no video)"},
      {"sdl forced on a desktop", "sdl", true, both, "sdl", ""},
      {"unknown name", "vga", true, both, "", "no such display back end (built in: headless sdl)"},
      {"unset without display", nullptr, false, both, "headless", "no desktop display"},
      {"empty without display", "", false, both, "headless", "no desktop display"},
      {"unset on a desktop", nullptr, true, both, "sdl", ""},
      {"unset, SDL2 cannot open the desktop", nullptr, true, headlessOnly, "headless",
       "SDL2 cannot open the desktop display (no video): using the headless display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> tried;
    auto open = [&](const std::string& name, std::string& error) {
      tried.push_back(name);
      if (c.opens.count(name)) return true;
      error = "no video";
      return false;
    };
    const sJQDisplayChoice choice = JQChooseDisplayBackend(c.requested, c.desktop, open);
    EXPECT_EQ(choice.name, c.chosen);
    if (c.message.empty()) EXPECT_EQ(choice.message, "");
    else EXPECT_NE(choice.message.find(c.message), std::string::npos) << choice.message;
    if (!c.chosen.empty()) {
      EXPECT_EQ(tried.back(), c.chosen) << "the chosen back end is the one opened last";
    }
    if (c.requested && *c.requested) {
      EXPECT_LE(tried.size(), 1u) << "a requested back end never falls back";
    }
  }
}

}  // namespace
}  // namespace nJQWin
