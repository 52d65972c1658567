// The update record's JSON: the station reads every line a child prints and the record reader reads
// lines that a power loss may have cut anywhere. Any bytes: parsing never crashes and stays within
// its nesting bound; and any bytes written as a JSON string (a device serial, a file name) read
// back as one string that writes again to the same text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "record/uRecordJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<TJsonValue> parsed = ParseJson(input);
  if (parsed && parsed->eKind == TJsonValue::TKind::kObject) {
    for (const auto& [key, value] : parsed->members) {
      FUZZ_CHECK(parsed->Find(key) != nullptr);
      (void)value.Int();
      (void)value.Text();
    }
  }

  const std::string quoted = JsonQuote(input);
  const std::optional<TJsonValue> back = ParseJson(quoted);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->eKind == TJsonValue::TKind::kString);
  FUZZ_CHECK(JsonQuote(back->sValue) == quoted);
  return 0;
}
