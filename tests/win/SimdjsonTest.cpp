// simdjson as the Windows programs link it (static, scripts/windows/build-simdjson): only the
// kernels whose vectors fit the 16-byte stack alignment that GCC keeps on Windows, and a record
// line read with them as the reports read it.
#include <simdjson.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

TEST(Simdjson, RunsAKernelOfThe16ByteStack) {
  const std::string active(simdjson::get_active_implementation()->name());
  EXPECT_TRUE(active == "westmere" || active == "fallback") << active;
  for (const auto* kernel : simdjson::get_available_implementations()) {
    const std::string name(kernel->name());
    EXPECT_NE(name, "haswell");
    EXPECT_NE(name, "icelake");
  }
}

// A line of the update record: nested objects, a \u escape, null, true, numbers.
constexpr std::string_view kLine =
    R"({"start":"2026-12-16T07:10:03.250Z","duration_ms":152345,"host":"J\u00fcrgen-PC",)"
    R"("program":"travik-update","port":"COM3","usb":{"serial":"A10K7Q2X"},)"
    R"("logger":{"class":26151},"image":{"name":"Travik","version":"1.06","file":null},)"
    R"("outcome":{"final_code":0,"error_code":null,)"
    R"("text":"Update Travik V1.06 succesfully completed.","success":true},"repeats":0})";

TEST(Simdjson, ReadsARecordLine) {
  simdjson::dom::parser parser;
  const simdjson::padded_string line(kLine);
  simdjson::dom::element record;
  ASSERT_EQ(parser.parse(line).get(record), simdjson::SUCCESS);
  EXPECT_EQ(std::string_view(record["host"]), "J\xC3\xBCrgen-PC");
  EXPECT_EQ(std::string_view(record["port"]), "COM3");
  EXPECT_EQ(int64_t(record["duration_ms"]), 152345);
  EXPECT_EQ(std::string_view(record["usb"]["serial"]), "A10K7Q2X");
  EXPECT_EQ(int64_t(record["logger"]["class"]), 26151);
  EXPECT_TRUE(record["image"]["file"].is_null());
  EXPECT_EQ(std::string_view(record["outcome"]["text"]),
            "Update Travik V1.06 succesfully completed.");
  EXPECT_TRUE(record["outcome"]["error_code"].is_null());
  EXPECT_TRUE(bool(record["outcome"]["success"]));
  EXPECT_EQ(record["job"].error(), simdjson::NO_SUCH_FIELD);
}

// Lines a cut or damaged record file holds; each is refused, none read in part.
TEST(Simdjson, RefusesDamagedLines) {
  struct TCase {
    const char* sWhat;
    std::string_view sLine;
  };
  const TCase cases[] = {
      {"a line cut in a string", kLine.substr(0, 100)},
      {"a line cut after a value", kLine.substr(0, kLine.find(",\"program\""))},
      {"a bad escape", R"({"port":"COM\q3"})"},
      {"a byte that is not UTF-8", "{\"port\":\"COM\xFF\"}"},
      {"a control character in a string", "{\"port\":\"CO\tM3\"}"},
      {"two values on one line", R"({"port":"COM3"} {"port":"COM4"})"},
  };
  simdjson::dom::parser parser;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sWhat);
    const simdjson::padded_string line(c.sLine);
    simdjson::dom::element record;
    EXPECT_NE(parser.parse(line).get(record), simdjson::SUCCESS);
  }
}

}  // namespace
