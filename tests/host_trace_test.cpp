// Every trace line is valid UTF-8 JSON, whatever bytes the device's texts
// hold: each byte that is not part of valid UTF-8 becomes \ufffd.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cmath>
#include <string>

#include "trace.h"

namespace {

TEST(TraceText, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string text;  // a text member as the device gave it
    std::string line;  // the trace line
  } cases[] = {
      {"plain", R"({"args":["plain"],"op":"x"})"},
      {"\xe8\xbf\x90\xe8\xa1\x8c", "{\"args\":[\"\xe8\xbf\x90\xe8\xa1\x8c\"],\"op\":\"x\"}"},
      {"\xf0\x9f\x98\x80", "{\"args\":[\"\xf0\x9f\x98\x80\"],\"op\":\"x\"}"},
      {"a\xff"
       "b",
       R"({"args":["a\ufffdb"],"op":"x"})"},
      {"\xc3", R"({"args":["\ufffd"],"op":"x"})"},                                // cut short
      {"\xe8\xbf", R"({"args":["\ufffd\ufffd"],"op":"x"})"},                      // cut short
      {"\xc0\xaf", R"({"args":["\ufffd\ufffd"],"op":"x"})"},                      // overlong
      {"\xe0\x80\xaf", R"({"args":["\ufffd\ufffd\ufffd"],"op":"x"})"},            // overlong
      {"\xed\xa0\x80", R"({"args":["\ufffd\ufffd\ufffd"],"op":"x"})"},            // a surrogate
      {"\xf4\x90\x80\x80", R"({"args":["\ufffd\ufffd\ufffd\ufffd"],"op":"x"})"},  // past U+10FFFF
      {"\x80z", R"({"args":["\ufffdz"],"op":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    host::Trace trace;
    Json::Value args(Json::arrayValue);
    args.append(c.text);
    trace.op("x", args);
    ASSERT_EQ(trace.lines().size(), 1u);
    EXPECT_EQ(trace.lines()[0], c.line);
  }
  // Member names too.
  host::Trace trace;
  Json::Value results(Json::objectValue);
  results["k\xfe"] = 1;
  trace.call("c", results);
  EXPECT_EQ(trace.lines()[0], R"({"call":"c","k\ufffd":1})");
}

}  // namespace

namespace {

TEST(CompactJson, RealsAreTheShortestDecimalThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.083, "0.083"},  // a latency in ms: not 0.083000000000000004
      {2.414, "2.414"},
      {25.299999237060547, "25.299999237060547"},  // a float widened keeps every digit it has
      {60.0, "60.0"},                              // whole, as JsonCpp writes it
      {-0.5, "-0.5"},
      {1e21, "1e+21"},
      {std::nan(""), "null"},  // JSON has no NaN
      {INFINITY, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(host::compact(Json::Value(c.value)), c.text);
    Json::Value nested(Json::objectValue);
    nested["b"]["\"q\""] = c.value;
    nested["a"].append(c.value);
    EXPECT_EQ(host::compact(nested),
              std::string("{\"a\":[") + c.text + "],\"b\":{\"\\\"q\\\"\":" + c.text + "}}");
  }
}

}  // namespace
