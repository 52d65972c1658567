// The update record's reading of outside JSON: the station hands the record builder every line that
// a child prints, whatever it is. Any bytes, one event line per text line: the builder never
// crashes, and the record line it then writes is one line of valid JSON, one object, even with the
// input's bytes (not valid UTF-8 mostly) as its port name.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "record/uUpdateRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  TUpdateRecordBuilder builder;
  TRecordStart start{"travik-station", std::string(input.substr(0, input.find('\n'))), std::nullopt,
                     TRecordClock::time_point{}};
  start.sHost = "fuzz";
  builder.Start(start);
  bool bEvent = false;
  for (std::size_t from = 0; from <= input.size();) {
    const std::size_t end = std::min(input.find('\n', from), input.size());
    bEvent = builder.OnJsonEvent(input.substr(from, end - from)) || bEvent;
    from = end + 1;
  }
  if (!bEvent) FUZZ_CHECK(builder.Repeats() == 0 && !builder.JsonOutcome());
  builder.Finish(builder.JsonOutcome().value_or(AbnormalEndOutcome("fuzz")),
                 TRecordClock::time_point{});

  const std::string line = builder.ToJsonLine();
  FUZZ_CHECK(!line.empty() && line.find('\n') == line.size() - 1);
  const nlohmann::ordered_json record = nlohmann::ordered_json::parse(line, nullptr, false);
  FUZZ_CHECK(record.is_object());
  FUZZ_CHECK(record.begin().key() == "start");
  FUZZ_CHECK(record["repeats"] == builder.Repeats());
  return 0;
}
