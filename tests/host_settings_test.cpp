// What the host program takes as its settings document and as the device's
// signal configuration file, and what it refuses before the device sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "plugin_library.h"
#include "plugin_log.h"
#include "settings_file.h"
#include "signal_file_check.h"
#include "workdir.h"

namespace {

using drelk_host::HostError;

// The message of the HostError `f` throws; empty when it throws none.
template <typename F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (const HostError& e) {
    return e.what();
  }
  return {};
}

// A document is one JSON object and nothing after it.
TEST(SettingsDocument, OneObjectAndNothingAfter) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string refused;  // how the message starts; empty when taken
  } cases[] = {
      {R"({"a":1})", ""},
      {"{\"a\":1}\n  \n", ""},
      {"{\"a\":1} // a comment\n", ""},
      {R"({"a":1}{"b":2})", "settings s.json: trailing content at line 1"},
      {"{\"a\":1}\n\nx", "settings s.json: trailing content at line 3"},
      {"{\"a\":1}\n\0{\"b\":2}"s, "settings s.json: trailing content at line 2"},
      {"{\"a\":1}\0"s, "settings s.json: trailing content at line 1"},
      {"{\"a\":\"x\0y\"}"s, "settings s.json is not valid JSON: Line 1, Column 6: "},
      {"[1]", "settings s.json is not a JSON object"},
      {"", "settings s.json is not valid JSON: Line 1, Column 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto message = refusal([&] { drelk_host::parse_settings(c.text, "s.json"); });
    EXPECT_EQ(message.substr(0, c.refused.size()), c.refused);
    EXPECT_EQ(message.empty(), c.refused.empty()) << message;
  }
}

// A file is read up to the limit and no further; a directory is named so.
TEST(SettingsDocument, ReadWithinTheLimit) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("ten.json", "{\"a\":123}\n");
  std::filesystem::create_directory("folder");
  struct Case {
    const char* path;
    std::size_t limit;
    std::string refused;
  } cases[] = {
      {"ten.json", 10, ""},
      {"ten.json", 9, "settings ten.json is larger than 9 bytes (--max-settings-bytes)"},
      {"/dev/zero", 1 << 20,
       "settings /dev/zero is larger than 1048576 bytes (--max-settings-bytes)"},
      {"folder", 10, "settings folder is a directory"},
      {"missing.json", 10, "cannot read settings missing.json: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    EXPECT_EQ(refusal([&] { drelk_host::read_settings_text(c.path, c.limit); }), c.refused);
  }
}

// The signal file the device would read first is refused when it is larger
// than the limit or has no end; the later names are not looked at.
TEST(SignalFile, TheFirstCandidateWithinTheLimit) {
  drelk_test::ScopedWorkDir dir;
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string refused;
  } cases[] = {
      {"none", [] {}, ""},
      {"small", [] { drelk_test::write_file("ini/7.ini", "[AI]\n[ALARM]\n"); }, ""},
      {"large", [] { drelk_test::write_file("ini/7.ini", std::string(101, 'x')); },
       "signal file ./ini/7.ini is larger than 100 bytes (--max-settings-bytes)"},
      {"large by type", [] { drelk_test::write_file("ini/drelk.ini", std::string(101, 'x')); },
       "signal file ./ini/drelk.ini is larger than 100 bytes (--max-settings-bytes)"},
      {"shadowed",
       [] {
         drelk_test::write_file("ini/7.ini", "[AI]\n[ALARM]\n");
         drelk_test::write_file("ini/grivon/7.ini", std::string(101, 'x'));
       },
       ""},
      {"fifo",
       [] {
         std::filesystem::create_directory("ini");
         ASSERT_EQ(mkfifo("ini/7.ini", 0600), 0);
       },
       "signal file ./ini/7.ini is not a regular file"},
      {"endless",
       [] {
         std::filesystem::create_directory("ini");
         std::filesystem::create_symlink("/dev/zero", "ini/7.yaml");
       },
       "signal file ./ini/7.yaml is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("ini");
    c.make();
    EXPECT_EQ(refusal([] { drelk_host::check_signal_file(7, "drelk", 100); }), c.refused);
  }
}

// A device of mode 1 (the settings' "b_mode" read as the device reads it,
// or absent) without any of its signal file's names is told so; one of
// another mode, or with a file under any of the names, is not.
TEST(SignalFile, MissingOneIsToldInMode1Only) {
  drelk_test::ScopedWorkDir dir;
  const auto settings = [](const char* b_mode) {
    Json::Value s(Json::objectValue);
    if (b_mode) s["appSetting"]["b_mode"] = b_mode;
    return s;
  };
  Json::Value numeric(Json::objectValue);
  numeric["appSetting"]["b_mode"] = 5;
  struct Case {
    const char* what;
    Json::Value settings;
    const char* file;  // made before the look; null: none
    bool told;
  } cases[] = {
      {"no settings", Json::Value(Json::objectValue), nullptr, true},
      {"mode 1 as text", settings("1"), nullptr, true},
      {"mode 1 read like strtol", settings(" 1x"), nullptr, true},
      {"mode 2", settings("2"), nullptr, false},
      {"mode 5 as a number", numeric, nullptr, false},
      {"by data ID", settings("1"), "ini/7.ini", false},
      {"by type", settings(nullptr), "ini/drelk.yaml", false},
      {"under grivon", settings(nullptr), "ini/grivon/drelk.ini", false},
      {"another device's", settings(nullptr), "ini/8.ini", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("ini");
    if (c.file) drelk_test::write_file(c.file, "[AI]\n[ALARM]\n");
    const std::string told = drelk_host::missing_signal_file(7, "drelk", c.settings);
    EXPECT_EQ(told.empty(), !c.told) << told;
    if (c.told) {
      EXPECT_EQ(told.rfind("no signal file (./ini/7.ini or ./ini/drelk.ini", 0), 0u);
    }
  }
}

// --plugin-log and its default: the standard output while nothing else
// writes there, else nowhere; "-" is refused beside another user of it.
TEST(PluginLog, ChoiceAndDefault) {
  using drelk_host::PluginLogKind;
  struct Case {
    const char* text;
    const char* user;
    PluginLogKind kind;
    const char* path;
    const char* refused;
  } cases[] = {
      {"", "", PluginLogKind::standard_output, "", ""},
      {"", "--print", PluginLogKind::off, "", ""},
      {"", "--trace -", PluginLogKind::off, "", ""},
      {"-", "", PluginLogKind::standard_output, "", ""},
      {"-", "--print", PluginLogKind::off, "",
       "--plugin-log - and --print cannot share the standard output"},
      {"off", "", PluginLogKind::off, "", ""},
      {"off", "--print", PluginLogKind::off, "", ""},
      {"plugin.log", "--trace -", PluginLogKind::file, "plugin.log", ""},
      {"./-", "", PluginLogKind::file, "./-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " beside " + c.user);
    const std::string refused = refusal([&] {
      const auto log = drelk_host::plugin_log_of(c.text, c.user);
      EXPECT_EQ(log.kind, c.kind);
      EXPECT_EQ(log.path, c.path);
    });
    EXPECT_EQ(refused, c.refused);
  }
}

}  // namespace
