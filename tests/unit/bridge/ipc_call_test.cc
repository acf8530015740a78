/*
 * Tests decode_ipc_call, which turns a command name and a JSON body into either a typed
 * CommandCall or an IpcRefusal carrying a message. The refusal cases check each message exactly,
 * and the other test checks the typed fields of accepted calls.
 */
#include "bridge/ipc_call.h"

#include <gtest/gtest.h>

namespace quindo {
namespace {

// Returns an empty string when decoding succeeds, so a case that expects a message fails if the
// request is wrongly accepted.
std::string refusal(std::string_view name, std::string_view body) {
  auto result = decode_ipc_call(name, body);
  if (auto* r = std::get_if<IpcRefusal>(&result)) return r->message;
  return "";
}

// The body must be exactly one JSON object with valid text; a lone surrogate escape is refused
// too. A missing argument and a wrongly typed one get different messages. count must be a whole
// number from 0 to 4294967295, so -1, 3.5, 2^32, 1e300, a string and null are all refused.
TEST(DecodeIpcCall, RefusesBadRequestsBeforeAnyCommandRuns) {
  struct Case {
    const char* name;
    std::string body;
    const char* message;
  } cases[] = {
      {"desktop_nope", "{}", "unknown command"},
      {"", "{}", "unknown command"},
      {"desktop_info", "[]", "arguments must be a JSON object"},
      {"desktop_info", "null", "arguments must be a JSON object"},
      {"desktop_info", "{", "arguments must be a JSON object"},
      {"desktop_info", "{} x", "arguments must be a JSON object"},
      {"desktop_info", "", "arguments must be a JSON object"},
      {"desktop_status", R"({"text":"\ud800"})", "arguments must be a JSON object"},
      {"desktop_info", "{\"a\":\"" + std::string(kMaxIpcBody, 'a') + "\"}", "request too large"},
      {"desktop_badge", "{}", "missing argument: count"},
      {"desktop_badge", R"({"count":-1})", "invalid argument: count"},
      {"desktop_badge", R"({"count":3.5})", "invalid argument: count"},
      {"desktop_badge", R"({"count":"7"})", "invalid argument: count"},
      {"desktop_badge", R"({"count":4294967296})", "invalid argument: count"},
      {"desktop_badge", R"({"count":1e300})", "invalid argument: count"},
      {"desktop_badge", R"({"count":null})", "invalid argument: count"},
      {"desktop_notify", R"({"title":"a"})", "missing argument: body"},
      {"desktop_notify", R"({"title":1,"body":"b"})", "invalid argument: title"},
      {"desktop_incoming_call", R"({"title":"a","body":["b"]})", "invalid argument: body"},
      {"desktop_status", R"({"text":null})", "invalid argument: text"},
      {"desktop_language", R"({"lang":true})", "invalid argument: lang"},
      {"desktop_save_server", R"({"server":{}})", "invalid argument: server"},
      {"desktop_check_server", "{}", "missing argument: server"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.name, c.body), c.message) << c.name << " " << c.body.substr(0, 60);
}

TEST(DecodeIpcCall, TypesTheArguments) {
  auto badge =
      std::get<CommandCall>(decode_ipc_call("desktop_badge", R"({"count":4294967295,"x":1})"));
  EXPECT_EQ(badge.command, Command::Badge);
  EXPECT_EQ(badge.count, 4294967295u);
  EXPECT_EQ(std::get<CommandCall>(decode_ipc_call("desktop_badge", R"({"count":0})")).count, 0u);
  auto notify = std::get<CommandCall>(
      decode_ipc_call("desktop_notify", R"({"title":"Appel","body":"\u00e9\n"})"));
  EXPECT_EQ(notify.title, "Appel");
  EXPECT_EQ(notify.body, "\xC3\xA9\n");
  auto info = std::get<CommandCall>(decode_ipc_call("desktop_info", " { } "));
  EXPECT_EQ(info.command, Command::Info);
  auto status = std::get<CommandCall>(decode_ipc_call("desktop_status", R"({"text":""})"));
  EXPECT_EQ(status.text, "");
}

}  // namespace
}  // namespace quindo
