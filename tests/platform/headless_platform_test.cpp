/*
 * Checks HeadlessPlatform, which takes the place of a desktop by resolving folders below a given
 * root and keeping events, dialogs, menu, window state and opened addresses in memory. A test
 * first sets up failures, queued answers or listeners, then makes the calls a program would make,
 * and finally reads the records back. Answers have to be queued before the dialog that takes them.
 * Each test builds its own platform over its own temporary folder, so no records are shared.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/headless_platform.h"
#include "support/temp_dir.h"

namespace zentrova::platform {
namespace {

using zentrova::testing::TempDir;

TEST(HeadlessPlatform, FoldersLieUnderTheRootAndCanBeMadeUnresolvable) {
  TempDir tmp;
  HeadlessPlatform app(tmp.path());
  // Holds results rather than calls: all seven folders are resolved while the table is built,
  // before the check that nothing was created.
  struct Case {
    Result<std::filesystem::path> got;
    std::filesystem::path want;
  };
  // The resource folder is the exception to the root: it points into the source tree, whose path
  // is a macro set at build time. Documents lies inside home, not beside it.
  const Case cases[] = {
      {app.config_dir(), tmp.path() / "config"},
      {app.data_dir(), tmp.path() / "data"},
      {app.log_dir(), tmp.path() / "logs"},
      {app.home_dir(), tmp.path() / "home"},
      {app.documents_dir(), tmp.path() / "home" / "Documents"},
      {app.temp_dir(), tmp.path() / "tmp"},
      {app.resource_dir(), std::filesystem::path(ZENTROVA_SOURCE_DIR) / "resources"},
  };
  for (const auto& c : cases) {
    // Reading the value of a failed result is undefined, so the test stops here instead of going
    // on to *c.got.
    ASSERT_TRUE(c.got.has_value());
    EXPECT_EQ(*c.got, c.want);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "config")) << "resolving creates nothing";

  app.fail_folder(Folder::config, "no configuration folder");
  ASSERT_FALSE(app.config_dir().has_value());
  EXPECT_EQ(app.config_dir().error(), "no configuration folder");
  // Setting a folder also lifts the failure put on it before, so a test can go from broken to
  // working on one platform.
  app.set_folder(Folder::config, tmp.path() / "elsewhere");
  EXPECT_EQ(*app.config_dir(), tmp.path() / "elsewhere");
}

TEST(HeadlessPlatform, EventsAreRecordedAndForwardedInEmissionOrder) {
  TempDir tmp;
  HeadlessPlatform app(tmp.path());
  std::vector<RecordedEvent> forwarded;
  // The listener writes to a local vector by reference, so nothing may be emitted once that vector
  // is gone.
  app.set_event_listener([&](const RecordedEvent& e) { forwarded.push_back(e); });
  // An event sent without a payload is recorded with the JSON text "null", not with an empty
  // string.
  ASSERT_TRUE(app.emit("menu:servers-reload").has_value());
  ASSERT_TRUE(app.emit("quotes:progress", R"({"itemId":"3"})").has_value());
  std::thread t([&] { (void)app.emit("menu:about", "{}"); });
  // Joining first makes the third event certain to be the last, and keeps the vectors from being
  // read while the other thread still appends to them.
  t.join();
  const std::vector<RecordedEvent> want{
      {"menu:servers-reload", "null"}, {"quotes:progress", R"({"itemId":"3"})"}, {"menu:about", "{}"}};
  EXPECT_EQ(app.events(), want);
  EXPECT_EQ(forwarded, want);
}

// All kinds of dialog share one queue and take from its front, so the order of the queued answers
// must match the order of the calls.
TEST(HeadlessPlatform, DialogsTakeQueuedAnswersAndCancelWithoutOne) {
  TempDir tmp;
  HeadlessPlatform app(tmp.path());
  std::vector<RecordedDialog> seen;
  app.set_dialog_listener([&](const RecordedDialog& d) { seen.push_back(d); });
  const FileDialogOptions save{"Export Server Config", std::nullopt, "servers.json", {{"JSON", {"json"}}}};
  const MessageDialogOptions ask{"Flush failed", "Retry?", MessageLevel::warning, MessageButtons::yes_no_cancel};
  const MessageDialogOptions tell{"Corrupt", "The file is damaged.", MessageLevel::error, MessageButtons::ok};

  // Taken in turn: the save dialog gets the path, the question gets "no", and the open dialog gets
  // the null that cancels it.
  app.queue_answer("/tmp/out.json");
  app.queue_answer("no");
  app.queue_answer(std::nullopt);
  EXPECT_EQ(app.save_file_dialog(save), std::filesystem::path("/tmp/out.json"));
  EXPECT_EQ(app.message_dialog(ask), MessageButton::no);
  EXPECT_EQ(app.open_file_dialog(save), std::nullopt) << "a queued null cancels";
  // Queue empty: every dialog is cancelled and reported as unanswered; an OK dialog answers ok.
  EXPECT_EQ(app.open_file_dialog(save), std::nullopt);
  EXPECT_EQ(app.message_dialog(ask), MessageButton::cancel);
  // With an empty queue the result depends on the buttons: yes_no_cancel closes as cancel, while a
  // dialog offering only OK can give nothing but ok.
  EXPECT_EQ(app.message_dialog(tell), MessageButton::ok);
  // A queued answer that names no offered button closes the dialog.
  app.queue_answer("ok");
  EXPECT_EQ(app.message_dialog(ask), MessageButton::cancel);

  // Three dialogs were answered from the queue, three met an empty one, and the last got an answer
  // it does not offer; each is reported once.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_TRUE(seen[0].answered_from_queue);
  // Index 3 is the first dialog after the queue ran dry. Its null result equals that of the queued
  // null before it, and only this flag tells them apart.
  EXPECT_FALSE(seen[3].answered_from_queue);
  EXPECT_EQ(dialog_to_json(seen[3]),
            R"({"kind":"open_file","title":"Export Server Config","startFolder":null,"fileName":"servers.json",)"
            R"("filters":[{"name":"JSON","extensions":["json"]}],"answered":false,"answer":null})");
  // Even unanswered, a message dialog records the button it returned, here "cancel", whereas a
  // file dialog records null.
  EXPECT_EQ(dialog_to_json(seen[4]), R"({"kind":"message","title":"Flush failed","message":"Retry?","level":"warning",)"
                                     R"("buttons":"yes_no_cancel","answered":false,"answer":"cancel"})");
  EXPECT_EQ(app.dialogs().size(), 7u);
}

TEST(HeadlessPlatform, MenuWindowAndOpenRequestsAreRecorded) {
  TempDir tmp;
  HeadlessPlatform app(tmp.path());
  // Until set_menu is called there is no menu at all, which differs from an empty one.
  EXPECT_FALSE(app.menu().has_value());
  MenuModel menu;
  // The values are given by position and must follow the member order of MenuItem. The last braces
  // hold the children, so the action sits inside the submenu.
  menu.menus.push_back(MenuItem{MenuItem::Kind::submenu,
                                "file",
                                "File",
                                std::nullopt,
                                true,
                                {MenuItem{MenuItem::Kind::action, "menu_open", "Open...", "CmdOrCtrl+O", true, {}}}});
  ASSERT_TRUE(app.set_menu(menu).has_value());
  EXPECT_EQ(app.menu(), menu);

  ASSERT_TRUE(app.set_window_title("Brantheon").has_value());
  ASSERT_TRUE(app.set_window_size({1280, 800}).has_value());
  ASSERT_TRUE(app.show_window().has_value());
  // Compares the whole window state at once, so a call that disturbed what an earlier one had set
  // would show up here.
  EXPECT_EQ(app.window(), (WindowModel{.title = "Brantheon", .inner_size = {1280, 800}, .visible = true}));
  EXPECT_EQ(*app.window_inner_size(), (WindowSize{1280, 800}));
  ASSERT_TRUE(app.hide_window().has_value());
  EXPECT_FALSE(app.window().visible);

  ASSERT_TRUE(app.open_with_default_app("https://example.org/").has_value());
  EXPECT_EQ(app.opened(), std::vector<std::string>{"https://example.org/"});
}

}  // namespace
}  // namespace zentrova::platform
