/*
 * Writes a production report as one self-contained HTML page, with styles, chart data and scripts
 * all inline. WriteReportPage walks the sections in order: each loop turns one view of the report
 * data into table rows, which TPage streams out at once, and into chart series, which TJsonData
 * gathers in memory. The gathered JSON goes out after the last section, followed by Chart.js and
 * then the drawing script, which finds its data and canvases by id. Text from the record passes
 * through HtmlText on its way into markup and through ScriptJsonString on its way into the JSON.
 */
#include "report/uReportPage.h"

#include <array>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// What the page may do: run its own two scripts, which carry a nonce made for this page that no
// text of the record can know (so that even markup that slipped through could run nothing:
// inline handlers and injected scripts have none), its styles, inline images; no fetch, no form,
// no frame, no link to anywhere.
std::string ContentSecurityPolicy(const std::string& sNonce) {
  // default-src covers scripts, styles, images and fetches that have no rule of their own;
  // base-uri and form-action do not fall back to it, so they are named. The policy ends up inside
  // a double-quoted attribute, so it may use single quotes but no double ones.
  return "default-src 'none'; script-src 'nonce-" + sNonce +
         "'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";
}

// 128 random bits in hex.
std::string ScriptNonce() {
  // Four draws of 32 bits, each padded to eight digits, give 32 characters every time: a draw of
  // 0x1a adds 0000001a. Hex digits need no escaping in the policy or in the script tags.
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    // Eight digits and the closing null.
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    nonce += part;
  }
  return nonce;
}

// The slot chart takes the first 20 slots in the order of data.Slots(); the table beside it still
// lists them all.
constexpr std::size_t kSlotsCharted = 20;
// Same idea for images: the chart stops at 12, the table does not.
constexpr std::size_t kImagesCharted = 12;
// Applies to tables and chart labels alike, so a digest reads the same in both.
constexpr int kShaDigitsShown = 12;

// The script reads the colours --pass, --fail, --cancel, --accent and --ink from here, so renaming
// one of them also means changing kScript. The cell classes n, mono, lag, wrap and empty are set
// by the C++ code below, and passed, failed and cancelled colour the result column of the
// traceability table. The print rules open the scroll boxes, since paper would show just the part
// in view.
constexpr const char* kStyle = R"css(
:root { --ink:#1d232a; --muted:#5b6670; --rule:#d5dadf; --band:#f4f6f8; --pass:#2e7d32;
  --fail:#c62828; --cancel:#8d959c; --accent:#1565c0; }
* { box-sizing: border-box; }
body { margin: 0; color: var(--ink); background: #fff;
  font: 14px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; }
header, main, footer { max-width: 1280px; margin: 0 auto; padding: 0 24px; }
header { padding-top: 20px; border-bottom: 2px solid var(--ink); }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 10px; padding-bottom: 4px; border-bottom: 1px solid var(--rule); }
h3 { font-size: 14px; margin: 14px 0 6px; color: var(--muted); }
.meta { color: var(--muted); margin: 0 0 12px; }
.meta span { margin-right: 18px; white-space: nowrap; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 10px;
  margin: 14px 0; }
.card { border: 1px solid var(--rule); border-radius: 4px; padding: 8px 12px; }
.card b { display: block; font-size: 22px; font-variant-numeric: tabular-nums; }
.card small { color: var(--muted); }
.pair { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); gap: 20px;
  align-items: start; }
.chart { position: relative; height: 290px; }
.chart.tall { height: 440px; }
.scroll { max-height: 330px; overflow: auto; border: 1px solid var(--rule); }
.scroll.tall { max-height: 520px; }
.scroll.plain { max-height: none; max-width: 560px; }
td.wrap { white-space: normal; }
table { border-collapse: collapse; width: 100%; font-size: 13px; }
th, td { padding: 3px 7px; white-space: nowrap; text-align: left; vertical-align: top; border-bottom: 1px solid var(--rule); }
th { background: var(--band); position: sticky; top: 0; font-weight: 600; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.mono { font-family: "DejaVu Sans Mono", Consolas, monospace; font-size: 12px; }
td.passed { color: var(--pass); } td.failed { color: var(--fail); } td.cancelled { color: var(--cancel); }
td.lag { color: var(--fail); font-weight: 600; }
.note { color: var(--muted); font-size: 12px; margin: 6px 0; }
.empty { color: var(--muted); font-style: italic; }
footer { margin-top: 30px; padding-top: 10px; padding-bottom: 30px; border-top: 1px solid var(--rule);
  color: var(--muted); font-size: 12px; }
footer ul { margin: 4px 0; padding-left: 18px; }
footer .bad { color: var(--fail); font-weight: 600; }
@media (max-width: 900px) { .pair { grid-template-columns: 1fr; } }
@media print {
  header, main, footer { max-width: none; padding: 0; }
  .scroll, .scroll.tall { max-height: none; overflow: visible; border: 0; }
  th { position: static; }
  section { break-inside: avoid-page; }
  #traceability, #latest { break-inside: auto; }
  .pair { grid-template-columns: minmax(0, 1fr); gap: 8px; }
  .chart { height: 230px; }
  th, td { white-space: normal; padding: 2px 5px; }
  .meta span { white-space: normal; }
}
)css";

// Needs the global Chart, so it must run after the Chart.js block, and after the canvases and the
// data block. The names under data and the canvas ids must match those passed to TJsonData and
// TPage::Chart: a missing canvas is skipped, but a missing data object throws and leaves the later
// charts undrawn. Null yields are bridged by spanGaps, so a day without a verdict does not pull
// the line to zero.
constexpr const char* kScript = R"js(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("report-data").textContent);
  var css = getComputedStyle(document.documentElement);
  var color = function (name) { return css.getPropertyValue(name).trim(); };
  var C = { passed: color("--pass"), failed: color("--fail"), cancelled: color("--cancel"),
            accent: color("--accent"), other: "#ef6c00" };
  Chart.defaults.animation = false;
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.color = color("--ink");
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.plugins.legend.labels.boxWidth = 12;

  function bars(label, values, fill, stack) {
    return { type: "bar", label: label, data: values, backgroundColor: fill, stack: stack || "u",
             yAxisID: "y", order: 2, maxBarThickness: 56 };
  }
  function line(label, values, stroke, axis) {
    return { type: "line", label: label, data: values, borderColor: stroke, backgroundColor: stroke,
             yAxisID: axis, spanGaps: true, pointRadius: 2, borderWidth: 2, order: 1 };
  }
  function percentAxis(title) {
    return { position: "right", min: 0, max: 100, grid: { drawOnChartArea: false },
             title: { display: true, text: title } };
  }
  function draw(id, labels, datasets, scales, extra) {
    var canvas = document.getElementById(id);
    if (!canvas) return;
    var options = { interaction: { mode: "index", intersect: false }, scales: scales };
    for (var key in extra || {}) options[key] = extra[key];
    new Chart(canvas, { data: { labels: labels, datasets: datasets }, options: options });
  }
  function results(id, d, title) {
    draw(id, d.labels, [bars("passed", d.passed, C.passed), bars("failed", d.failed, C.failed),
                        bars("cancelled", d.cancelled, C.cancelled),
                        line("yield %", d.yield, C.accent, "y1")],
         { x: { stacked: true }, y: { stacked: true, beginAtZero: true,
                                      title: { display: true, text: title || "updates" } },
           y1: percentAxis("yield %") });
  }

  results("c-day", data.day);
  results("c-hour", data.hour);
  results("c-host", data.host);
  results("c-image", data.image);
  results("c-repeats", data.repeats);
  draw("c-slot", data.slot.labels,
       [bars("slot yield %", data.slot.yield, C.failed, "a"),
        bars("station yield %", data.slot.station, C.cancelled, "b")],
       { x: { min: 0, max: 100, title: { display: true, text: "yield %" } } },
       { indexAxis: "y" });
  draw("c-pareto", data.pareto.labels,
       [bars("failures", data.pareto.failures, C.failed),
        line("cumulative %", data.pareto.cumulative, C.accent, "y1")],
       { y: { beginAtZero: true, title: { display: true, text: "failures" } },
         y1: percentAxis("cumulative %") });
  draw("c-duration", data.duration.labels,
       [bars("passed", data.duration.passed, C.passed),
        bars("failed or cancelled", data.duration.other, C.other)],
       { x: { stacked: true, title: { display: true, text: "duration, s" } },
         y: { stacked: true, beginAtZero: true, title: { display: true, text: "updates" } } });
})();
)js";

// A cell of a table: text, or a number that is right-aligned.
struct TCell {
  // Raw text: TPage::Cell escapes it when writing. Escaping it beforehand would show the reader
  // the entities instead of the characters.
  std::string sText;
  // Not owned and written without escaping, so it must be a plain class name that outlives the
  // cell, such as a literal. Null leaves the class attribute out.
  const char* sClass = nullptr;
};

TCell Num(std::int64_t value) {
  return {std::to_string(value), "n"};
}

// Takes a share, not a percentage: 0.9876 gives "98.8 %". No value gives a dash, which keeps
// "nothing to judge" apart from a true 0.0 %. Rounding can hide a few failures: 0.9996 reads
// "100.0 %".
std::string PercentText(const std::optional<double>& value) {
  if (!value) return "–";
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %%", *value * 100.0);
  return text.data();
}

TCell Pct(const std::optional<double>& value) {
  return {PercentText(value), "n"};
}

// One decimal: 12340 ms gives "12.3".
std::string SecondsText(std::int64_t ms) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", static_cast<double>(ms) / 1000.0);
  return text.data();
}

// A bin's edge: whole seconds without a fraction.
std::string BinText(std::int64_t ms) {
  // 5000 gives "5" and 2500 gives "2.5".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : SecondsText(ms);
}

// Copies the text, so a temporary may be passed, but keeps only the pointer to the class.
TCell Txt(std::string_view text, const char* sClass = nullptr) {
  return {std::string(text), sClass};
}

// substr stops at the end of a shorter text, so an empty digest gives an empty string; the tables
// test for that themselves and show a dash.
std::string ShaShort(std::string_view sha) {
  return std::string(sha.substr(0, kShaDigitsShown));
}

// A failure can lack an error code; "none" keeps it apart from a code of 0.
std::string CodeText(const std::optional<std::int64_t>& code) {
  return code ? std::to_string(*code) : std::string("none");
}

// Writes tables and chart placeholders straight to the stream and keeps no state of its own, so
// the markup comes out in the order of the calls. Begin, Row and End must be called in that order,
// as nothing here checks it.
class TPage {
 public:
  explicit TPage(std::ostream& out) : FOut(out) {}

  // Each row should have as many cells as the head; the count is not checked, and a short row
  // would just leave columns blank.
  void Table(const char* id, const std::vector<TCell>& head,
             const std::vector<std::vector<TCell>>& rows, const char* scrollClass = "scroll") {
    Begin(id, head, scrollClass);
    for (const auto& row : rows) Row(row);
    End();
  }
  // A table row by row, for tables too long to hold their cells at once.
  void Begin(const char* id, const std::vector<TCell>& head, const char* scrollClass) {
    // The id and the class go out unescaped, so callers pass literals. The table body and the
    // surrounding div stay open until End closes them.
    FOut << "<div class=\"" << scrollClass << "\"><table id=\"" << id << "\"><thead><tr>";
    for (const TCell& cell : head) Cell("th", cell);
    FOut << "</tr></thead><tbody>\n";
  }
  void Row(const std::vector<TCell>& row) {
    FOut << "<tr>";
    for (const TCell& cell : row) Cell("td", cell);
    FOut << "</tr>\n";
  }
  void End() { FOut << "</tbody></table></div>\n"; }

  // Writes only an empty canvas; the script at the end of the page finds it by id and draws into
  // it. The label is the text alternative for readers who cannot see the drawing.
  void Chart(const char* id, const char* sLabel, const char* sClass = "chart") {
    FOut << "<div class=\"" << sClass << "\"><canvas id=\"" << id << "\" role=\"img\" aria-label=\""
         << HtmlText(sLabel) << "\"></canvas></div>\n";
  }

 private:
  void Cell(const char* tag, const TCell& cell) {
    FOut << '<' << tag;
    if (cell.sClass != nullptr) FOut << " class=\"" << cell.sClass << '"';
    // The one place where cell text is escaped, for head and body cells alike.
    FOut << '>' << HtmlText(cell.sText) << "</" << tag << '>';
  }

  // Not owned; the stream must outlive the page object.
  std::ostream& FOut;
};

// The charts' data: JSON whose texts cannot end the script block that holds it.
class TJsonData {
 public:
  // The new object has no members yet, so its first key must come without a comma.
  void Open(const char* key) {
    Key(key);
    FsText += '{';
    FbFirst = true;
  }
  void Close() {
    FsText += '}';
    // The closed object is itself a member of the one around it, so the next key needs a comma.
    // That is why a single flag is enough for nesting: closing "day" and opening "hour" gives a
    // comma between the two.
    FbFirst = false;
  }
  void Texts(const char* key, const std::vector<std::string>& values) {
    Key(key);
    FsText += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) FsText += ',';
      FsText += ScriptJsonString(values[i]);
    }
    FsText += ']';
  }
  // A missing value becomes null rather than 0, so the chart can tell "no yield" from "yield of
  // zero" and the positions still line up with the labels. Values must be finite, as JSON has no
  // notation for infinity or NaN.
  void Numbers(const char* key, const std::vector<std::optional<double>>& values) {
    Key(key);
    FsText += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) FsText += ',';
      if (values[i]) {
        std::array<char, 32> number{};
        // Ten significant digits write 98.8 as 98.8, without the tail of its binary form, and
        // whole counts of up to ten digits exactly.
        std::snprintf(number.data(), number.size(), "%.10g", *values[i]);
        FsText += number.data();
      } else {
        FsText += "null";
      }
    }
    FsText += ']';
  }
  // Adds the outermost braces, which FsText lacks. Every Open must have had its Close by then, or
  // the result will not parse.
  std::string Text() const { return "{" + FsText + "}"; }

 private:
  // Commas between members come from here alone; the commas inside arrays are written by Texts and
  // Numbers.
  void Key(const char* key) {
    if (!FbFirst) FsText += ',';
    FbFirst = false;
    FsText += ScriptJsonString(key);
    FsText += ':';
  }

  std::string FsText;
  // True while the object being written has no member yet.
  bool FbFirst = true;
};

std::optional<double> YieldPercent(const TResultCounts& counts) {
  const std::optional<double> yield = counts.Yield();
  if (!yield) return std::nullopt;
  return static_cast<double>(static_cast<std::int64_t>(*yield * 1000.0 + 0.5)) / 10.0;
}

// Labels and counts of one chart of results.
void ResultSeries(TJsonData& json, const char* key, const std::vector<std::string>& labels,
                  const std::vector<const TResultCounts*>& counts) {
  std::vector<std::optional<double>> passed;
  std::vector<std::optional<double>> failed;
  std::vector<std::optional<double>> cancelled;
  std::vector<std::optional<double>> yield;
  // All series are matched to the labels by position, so counts must have the same length and
  // order as labels.
  for (const TResultCounts* c : counts) {
    passed.emplace_back(static_cast<double>(c->nPassed));
    failed.emplace_back(static_cast<double>(c->nFailed));
    cancelled.emplace_back(static_cast<double>(c->nCancelled));
    yield.push_back(YieldPercent(*c));
  }
  // These five member names are what the script's results() reads.
  json.Open(key);
  json.Texts("labels", labels);
  json.Numbers("passed", passed);
  json.Numbers("failed", failed);
  json.Numbers("cancelled", cancelled);
  json.Numbers("yield", yield);
  json.Close();
}

// Takes the leading cells by value and appends the six figures to them. Their order must stay the
// same as in ResultHead, or the numbers would stand under the wrong headings.
std::vector<TCell> ResultCells(std::vector<TCell> first, const TResultCounts& counts) {
  first.push_back(Num(counts.Updates()));
  first.push_back(Num(counts.nPassed));
  first.push_back(Num(counts.nFailed));
  first.push_back(Num(counts.nCancelled));
  first.push_back(Pct(counts.Yield()));
  first.push_back(Pct(counts.FirstPassYield()));
  return first;
}

// The head of a table of results: `first`, then the columns that ResultCells fills.
std::vector<TCell> ResultHead(std::vector<TCell> first) {
  // Each heading gets the class n, so that it is right-aligned like the numbers below it.
  for (const char* name :
       {"updates", "passed", "failed", "cancelled", "yield", "first-pass yield"}) {
    first.push_back({name, "n"});
  }
  return first;
}

}  // namespace

// Works in a single pass, so the ampersands it inserts are not escaped again. Both kinds of quotes
// are replaced, which makes the result fit for quoted attributes as well as for element text.
// Bytes of multi-byte UTF-8 characters are all 0x80 or above, match no case and pass through
// unchanged.
std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ScriptJsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed a UTF-8 byte such as 0xE2 would be negative and be
    // taken for a control character by the test below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    std::array<char, 8> escape{};
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      std::snprintf(escape.data(), escape.size(), "\\u%04x", c);
      out += escape.data();
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older JavaScript.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Two of the three bytes are skipped here and the loop's own step passes the third. Other
      // characters that begin with E2 80, such as the dash in the duration labels, are copied byte
      // by byte.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// The order of output matters: the canvases come first, then the chart data, then Chart.js, then
// the script that uses all three.
void WriteReportPage(std::ostream& out, const TReportData& data, const TReadSummary& summary,
                     const TReportPageInfo& info) {
  TPage page(out);
  // Filled section by section and written once, near the end of the page.
  TJsonData json;
  const TResultCounts& totals = data.Totals();
  const auto localText = [&](std::int64_t ms) { return LocalTimeText(data.Local(ms)); };
  // One offset for the header line, taken at the first update; every time shown is converted on
  // its own, so later ones may fall on the other side of a clock change. With no updates, the
  // offset at time 0 stands in.
  const int offset = data.Local(data.FirstStartMs().value_or(0)).iOffsetMinutes;
  // Made once and used three times: the policy and both script tags must carry the same value, or
  // the browser refuses to run the scripts.
  const std::string nonce = ScriptNonce();

  out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << ContentSecurityPolicy(nonce)
      << "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<meta name=\"referrer\" content=\"no-referrer\">\n"
      << "<title>Production report</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";

  out << "<header>\n<h1>Production report</h1>\n<p class=\"meta\">";
  // Relies on LastEndMs being set whenever FirstStartMs is, since only the latter is tested.
  if (data.FirstStartMs()) {
    out << "<span>Updates from <b>" << HtmlText(localText(*data.FirstStartMs())) << "</b> to <b>"
        << HtmlText(localText(*data.LastEndMs())) << "</b></span>";
  }
  out << "<span>Local time (" << HtmlText(OffsetText(offset)) << " at the first update)</span>"
      << "<span>Filters: " << HtmlText(info.sFilterText.empty() ? "none" : info.sFilterText)
      << "</span><span>Made " << HtmlText(info.sGenerated) << "</span></p>\n</header>\n<main>\n";

  // Totals.
  out << "<section id=\"totals\">\n<h2>Totals</h2>\n<div class=\"cards\">";
  // Only the value is escaped; labels are written as they are and must be literals.
  const auto card = [&](const std::string& value, const char* label) {
    out << "<div class=\"card\"><b>" << HtmlText(value) << "</b><small>" << label
        << "</small></div>";
  };
  card(std::to_string(totals.Updates()), "updates");
  card(PercentText(totals.Yield()), "yield");
  card(PercentText(totals.FirstPassYield()), "first-pass yield");
  card(std::to_string(totals.nFailed), "failed");
  card(std::to_string(data.Traces().size()), "loggers (USB serials)");
  card(std::to_string(data.PerHost().size()), "stations");
  out << "</div>\n";
  // This vector is reused by the sections that follow. Table writes its rows out before it
  // returns, so clearing them afterwards loses nothing, but each section must clear before it
  // fills.
  std::vector<std::vector<TCell>> rows = {
      {Txt("updates"), Num(totals.Updates())},
      {Txt("passed"), Num(totals.nPassed)},
      {Txt("failed"), Num(totals.nFailed)},
      {Txt("cancelled"), Num(totals.nCancelled)},
      {Txt("yield"), Pct(totals.Yield())},
      {Txt("first-pass yield"), Pct(totals.FirstPassYield())},
      {Txt("passed at the first attempt"), Num(totals.nFirstPass)},
      {Txt("loggers (USB serials)"), Num(static_cast<std::int64_t>(data.Traces().size()))},
      {Txt("updates without a USB serial"), Num(data.nWithoutSerial())},
      {Txt("stations"), Num(static_cast<std::int64_t>(data.PerHost().size()))},
      {Txt("first update"), Txt(data.FirstStartMs() ? localText(*data.FirstStartMs()) : "–")},
      {Txt("last update ended"), Txt(data.LastEndMs() ? localText(*data.LastEndMs()) : "–")}};
  page.Table("t-totals", {{"figure"}, {"value", "n"}}, rows, "scroll plain");
  out << "<p class=\"note\">Yield: passed of the updates that passed or failed (a cancelled "
         "update is no verdict on the logger). First-pass yield: passed without a repeat, of the "
         "same.</p>\n</section>\n";

  // Per day and per hour.
  {
    std::vector<std::string> labels;
    // Addresses of counts reached through data, not copies; they must stay in place until
    // ResultSeries has read them.
    std::vector<const TResultCounts*> counts;
    rows.clear();
    for (const auto& [day, c] : data.PerDay()) {
      labels.push_back(DayText(day));
      counts.push_back(&c);
      rows.push_back(ResultCells({Txt(labels.back())}, c));
    }
    // Must come before labels and counts are cleared for the hours.
    ResultSeries(json, "day", labels, counts);
    out << "<section id=\"days\">\n<h2>Yield per day</h2>\n<div class=\"pair\">";
    page.Chart("c-day", "passed and failed updates per day, yield as a line");
    page.Table("t-day", ResultHead({{"day"}}), rows);
    out << "</div>\n";
    labels.clear();
    counts.clear();
    rows.clear();
    // The index is the hour itself, so an hour without updates still gets its row and its place on
    // the axis; index 7 is labelled "07:00".
    for (std::size_t hour = 0; hour < data.PerHour().size(); ++hour) {
      std::array<char, 16> text{};
      std::snprintf(text.data(), text.size(), "%02zu:00", hour);
      labels.emplace_back(text.data());
      counts.push_back(&data.PerHour()[hour]);
      rows.push_back(ResultCells({Txt(labels.back())}, data.PerHour()[hour]));
    }
    ResultSeries(json, "hour", labels, counts);
    out << "<h3>Per hour of the day (local time of the start)</h3>\n<div class=\"pair\">";
    page.Chart("c-hour", "updates per hour of the day");
    page.Table("t-hour", ResultHead({{"hour"}}), rows);
    out << "</div>\n</section>\n";
  }

  // Stations and slots.
  {
    std::vector<std::string> labels;
    std::vector<const TResultCounts*> counts;
    rows.clear();
    for (const auto& [host, c] : data.PerHost()) {
      labels.push_back(host);
      counts.push_back(&c);
      rows.push_back(ResultCells({Txt(host)}, c));
    }
    ResultSeries(json, "host", labels, counts);
    out << "<section id=\"stations\">\n<h2>Stations and slots</h2>\n<div class=\"pair\">";
    page.Chart("c-host", "updates and yield per station");
    page.Table("t-host", ResultHead({{"station"}}), rows);
    out << "</div>\n";

    std::vector<std::string> slotLabels;
    std::vector<std::optional<double>> slotYield;
    std::vector<std::optional<double>> stationYield;
    rows.clear();
    for (const auto& slot : data.Slots()) {
      // The dash stays where a slot has no lag to show.
      std::string lag = "–";
      if (slot.lag) {
        std::array<char, 32> text{};
        // The lag is a difference of shares, shown in percentage points with its sign: -0.073
        // gives "-7.3".
        std::snprintf(text.data(), text.size(), "%+.1f", *slot.lag * 100.0);
        lag = text.data();
      }
      // Marks slots more than five points below their station. The test uses the unrounded value,
      // so -0.0504 is marked although it reads "-5.0", while exactly -0.05 is not.
      const bool lagging = slot.lag && *slot.lag < -0.05;
      rows.push_back({Txt(slot.sHost),
                      Txt(slot.sSlot, "mono"),
                      Num(slot.counts.Updates()),
                      Num(slot.counts.nPassed),
                      Num(slot.counts.nFailed),
                      Pct(slot.counts.Yield()),
                      {lag, lagging ? "n lag" : "n"}});
      // Relies on Slots() giving the worst first, as the heading says; the slots cut from the
      // chart are then the least interesting ones.
      if (slotLabels.size() < kSlotsCharted) {
        slotLabels.push_back(slot.sHost + " " + slot.sSlot);
        slotYield.push_back(YieldPercent(slot.counts));
        // Every slot's station must be a key of PerHost, as the result of the search is used
        // directly.
        const auto host = data.PerHost().find(slot.sHost);
        stationYield.push_back(YieldPercent(host->second));
      }
    }
    // Written by hand because this chart compares two yields and has no counts, so ResultSeries
    // does not fit.
    json.Open("slot");
    json.Texts("labels", slotLabels);
    json.Numbers("yield", slotYield);
    json.Numbers("station", stationYield);
    json.Close();
    out << "<h3>Slots (USB path, else port), furthest below their station's yield first</h3>\n"
           "<div class=\"pair\">";
    page.Chart("c-slot", "yield of the slots furthest below their station", "chart tall");
    page.Table("t-slot",
               {{"station"},
                {"slot"},
                {"updates", "n"},
                {"passed", "n"},
                {"failed", "n"},
                {"yield", "n"},
                {"vs station, points", "n"}},
               rows, "scroll tall");
    out << "</div>\n</section>\n";
  }

  // Images and jobs.
  {
    std::vector<std::string> labels;
    std::vector<const TResultCounts*> counts;
    rows.clear();
    for (const auto& [image, c] : data.PerImage()) {
      // labels and counts grow together, so the chart's series stay aligned; rows go on past the
      // limit.
      if (labels.size() < kImagesCharted) {
        labels.push_back(image.sName + " " + image.sVersion + " " + ShaShort(image.sSha256));
        counts.push_back(&c);
      }
      rows.push_back(
          ResultCells({Txt(image.sName), Txt(image.sVersion),
                       Txt(image.sSha256.empty() ? "–" : ShaShort(image.sSha256), "mono"),
                       Txt(image.bBuiltIn ? "built-in" : image.sFile, "mono")},
                      c));
    }
    ResultSeries(json, "image", labels, counts);
    out << "<section id=\"images\">\n<h2>Images and jobs</h2>\n<div class=\"pair\">";
    page.Chart("c-image", "updates and yield per image");
    page.Table("t-image", ResultHead({{"image"}, {"version"}, {"SHA-256"}, {"file"}}), rows);
    out << "</div>\n";
    rows.clear();
    for (const auto& [job, c] : data.PerJob()) {
      // Updates without a job form a group of their own, shown as "(no job)" in the muted style so
      // it is not taken for a job's name.
      rows.push_back(ResultCells({job ? Txt(*job) : TCell{"(no job)", "empty"}}, c));
    }
    out << "<h3>Jobs</h3>\n";
    page.Table("t-job", ResultHead({{"job"}}), rows);
    out << "</section>\n";
  }

  // Failures and repeats.
  {
    std::vector<std::string> labels;
    std::vector<std::optional<double>> failures;
    std::vector<std::optional<double>> cumulative;
    rows.clear();
    // Running total for the cumulative share. With failures of 6, 3 and 1 out of 10, the shares
    // are 60, 30 and 10 % and the cumulative figures 60, 90 and 100 %. The curve has its usual
    // shape only if the codes come largest first.
    std::int64_t sum = 0;
    for (const auto& [code, failure] : data.FailureCodes()) {
      sum += failure.nFailures;
      // Divides by all failed updates, so nFailed must be above zero whenever there is a code to
      // list; without codes the loop does not run.
      const double share =
          static_cast<double>(failure.nFailures) / static_cast<double>(totals.nFailed);
      const double upTo = static_cast<double>(sum) / static_cast<double>(totals.nFailed);
      labels.push_back(CodeText(code));
      failures.emplace_back(static_cast<double>(failure.nFailures));
      // The chart gets the share rounded to one decimal, in the same way as YieldPercent; the
      // table formats the unrounded value.
      cumulative.emplace_back(static_cast<double>(static_cast<std::int64_t>(upTo * 1000.0 + 0.5)) /
                              10.0);
      std::string text = failure.MostFrequentText();
      // One code can come with several texts. With three different ones, the most frequent is
      // shown, followed by "(and 2 other texts)".
      if (failure.texts.size() > 1) {
        text += " (and " + std::to_string(failure.texts.size() - 1) + " other texts)";
      }
      rows.push_back(
          {Txt(CodeText(code)), Num(failure.nFailures), Pct(share), Pct(upTo), Txt(text)});
    }
    json.Open("pareto");
    json.Texts("labels", labels);
    json.Numbers("failures", failures);
    json.Numbers("cumulative", cumulative);
    json.Close();
    out << "<section id=\"failures\">\n<h2>Failures by error code</h2>\n<div class=\"pair\">";
    page.Chart("c-pareto", "failures by error code, largest first, with the cumulative share");
    page.Table(
        "t-code",
        {{"code"}, {"failures", "n"}, {"share", "n"}, {"cumulative", "n"}, {"operator's text"}},
        rows);
    out << "</div>\n";

    std::vector<const TResultCounts*> counts;
    // labels still holds the error codes of the chart above.
    labels.clear();
    rows.clear();
    for (const auto& [repeats, c] : data.PerRepeats()) {
      labels.push_back(std::to_string(repeats));
      counts.push_back(&c);
      rows.push_back(ResultCells({Num(repeats)}, c));
    }
    ResultSeries(json, "repeats", labels, counts);
    out << "<h3>Repeats: updates by the number of times they were repeated</h3>\n"
           "<div class=\"pair\">";
    page.Chart("c-repeats", "updates by their repeats");
    page.Table("t-repeats", ResultHead({{"repeats", "n"}}), rows);
    out << "</div>\n</section>\n";
  }

  // Durations.
  {
    std::vector<std::string> labels;
    std::vector<std::optional<double>> passed;
    std::vector<std::optional<double>> other;
    rows.clear();
    for (const auto& bin : data.DurationHistogram()) {
      // INT64_MAX as the upper edge marks the open last bin. A bin from 5000 to 10000 ms is
      // labelled "5–10"; an open one from 60000 ms is labelled "≥ 60".
      const std::string label = bin.iToMs == INT64_MAX
                                    ? "≥ " + BinText(bin.iFromMs)
                                    : BinText(bin.iFromMs) + "–" + BinText(bin.iToMs);
      labels.push_back(label);
      passed.emplace_back(static_cast<double>(bin.nPassed));
      other.emplace_back(static_cast<double>(bin.nNotPassed));
      rows.push_back({Txt(label), Num(bin.nPassed), Num(bin.nNotPassed)});
    }
    json.Open("duration");
    json.Texts("labels", labels);
    json.Numbers("passed", passed);
    json.Numbers("other", other);
    json.Close();
    out << "<section id=\"durations\">\n<h2>Durations</h2>\n<div class=\"pair\">";
    page.Chart("c-duration", "histogram of update durations");
    page.Table("t-duration", {{"duration, s"}, {"passed", "n"}, {"failed or cancelled", "n"}},
               rows);
    out << "</div>\n";
    rows.clear();
    // Seconds are formatted here rather than by Num, which would show whole milliseconds; the
    // class n keeps them right-aligned.
    for (const auto& [host, figures] : data.DurationsPerHost()) {
      rows.push_back({Txt(host),
                      Num(figures.nUpdates),
                      {SecondsText(figures.iMedianMs), "n"},
                      {SecondsText(figures.iP95Ms), "n"},
                      {SecondsText(figures.iMaxMs), "n"}});
    }
    out << "<h3>Per station, all updates (nearest-rank percentiles)</h3>\n";
    page.Table("t-duration-host",
               {{"station"},
                {"updates", "n"},
                {"median, s", "n"},
                {"95th percentile, s", "n"},
                {"longest, s", "n"}},
               rows);
    out << "</section>\n";
  }

  // Latest failures.
  rows.clear();
  for (const TFailure& failure : data.LatestFailures()) {
    // The class wrap lets a long operator's text break over lines; other cells stay on one line on
    // screen.
    rows.push_back({Txt(localText(failure.iStartMs)), Txt(failure.sHost),
                    Txt(failure.sPort, "mono"), Txt(failure.sSerial, "mono"),
                    Txt(CodeText(failure.iErrorCode)), Txt(failure.sText, "wrap")});
  }
  out << "<section id=\"latest\">\n<h2>Latest failures</h2>\n";
  page.Table("t-latest",
             {{"time"}, {"station"}, {"port"}, {"serial"}, {"code"}, {"operator's text"}}, rows,
             "scroll tall");
  out << "</section>\n";

  // Traceability.
  out << "<section id=\"traceability\">\n<h2>Traceability: the latest update of each logger</h2>"
         "\n<p class=\"note\">By USB serial number; the browser's find (Ctrl-F) searches this "
         "table."
         "</p>\n";
  // There is one row per logger, so this table is streamed row by row instead of being gathered in
  // rows first.
  page.Begin("t-trace",
             {{"serial"},
              {"latest update"},
              {"station"},
              {"port"},
              {"image"},
              {"SHA-256"},
              {"result"},
              {"updates", "n"}},
             "scroll tall");
  for (const auto& [serial, trace] : data.Traces()) {
    // Serves as both the cell's text and its CSS class, so the words must match the td rules in
    // kStyle for the colours to apply.
    const char* result = RecordResultWord(trace->result);
    // A trace holds indexes, not strings; data.Text looks each one up. An empty text means there
    // is nothing to show and becomes a dash.
    const std::string& image = data.Text(trace->iImage);
    const std::string& sha = data.Text(trace->iImageSha256);
    page.Row({Txt(*serial, "mono"), Txt(localText(trace->iStartMs)), Txt(data.Text(trace->iHost)),
              Txt(data.Text(trace->iPort), "mono"), Txt(image.empty() ? "–" : image),
              Txt(sha.empty() ? "–" : ShaShort(sha), "mono"), Txt(result, result),
              Num(trace->nUpdates)});
  }
  page.End();
  out << "</section>\n</main>\n";

  // Footer: what was read, and what was not.
  out << "<footer id=\"read\">\n";
  // A database name decides the wording: rows were read from it, otherwise lines from the listed
  // files.
  if (!summary.sDatabase.empty()) {
    // The database stored only lines that were JSON objects; its rows have no bad lines.
    out << "<p id=\"read-rows\">Read " << summary.nLines << " rows of "
        << HtmlText(summary.sDatabase) << ".</p>\n";
  } else {
    out << "<p>Read " << summary.nLines << " record lines from " << summary.files.size()
        << (summary.files.size() == 1 ? " file" : " files") << ":</p><ul>";
    for (const std::string& file : summary.files) out << "<li>" << HtmlText(file) << "</li>";
    out << "</ul>\n<p id=\"bad-lines\"";
    // The count of bad lines is shown even when it is zero, so the reader knows they were looked
    // for; only a count above zero turns it red.
    if (summary.nBadLines > 0) out << " class=\"bad\"";
    out << ">Bad lines (cut short, not JSON, wrong types), not counted: " << summary.nBadLines
        << "</p>\n";
  }
  if (!summary.badLines.empty()) {
    out << "<ul id=\"bad-line-list\">";
    for (const TBadLine& bad : summary.badLines) {
      out << "<li>" << HtmlText(bad.sFile) << ':' << bad.iLine << ": " << HtmlText(bad.sWhy)
          << "</li>";
    }
    // The list may hold fewer entries than were counted: with 250 bad lines and 20 listed, it ends
    // in "and 230 more". The test also keeps the subtraction from going below zero.
    if (summary.nBadLines > summary.badLines.size()) {
      out << "<li>and " << summary.nBadLines - summary.badLines.size() << " more</li>";
    }
    out << "</ul>\n";
  }
  out << "<p>travik-record report. Charts: Chart.js (MIT License), carried in this page.</p>"
         "\n</footer>\n";

  // The data block is not JavaScript, so it is not executed and needs no nonce. Chart.js must
  // precede kScript, which uses it while loading. Both scripts are written unescaped, as entities
  // are not decoded inside a script element, so neither text may contain a closing script tag.
  out << "<script type=\"application/json\" id=\"report-data\">" << json.Text()
      << "</script>\n<script nonce=\"" << nonce << "\">" << info.sChartJs
      << "</script>\n<script nonce=\"" << nonce << "\">" << kScript
      << "</script>\n</body>\n</html>\n";
}
