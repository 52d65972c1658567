// The production report as one self-contained HTML page: every chart (Chart.js, put into the page)
// with its table beside it, so that the numbers can be read and copied; printable; opened from a
// file on a PC without a network. The record is outside input: every text of it is escaped for
// HTML, the charts' data is embedded so that no text can end its script block, and the page's
// Content-Security-Policy lets it ask nothing of the network.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "report/uReportData.h"

// `text` for HTML text and attribute values.
std::string HtmlText(std::string_view text);
// `text` as a JSON string that can stand inside a <script> block: besides what JSON escapes,
// `<`, `>`, `&`, U+2028 and U+2029 as \uXXXX.
std::string ScriptJsonString(std::string_view text);

struct TReportPageInfo {
  std::string sChartJs;     // the text of chart.min.js
  std::string sGenerated;   // local time the page was made
  std::string sFilterText;  // the filters given, as the command line named them; empty: none
};

void WriteReportPage(std::ostream& out, const TReportData& data, const TReadSummary& summary,
                     const TReportPageInfo& info);
