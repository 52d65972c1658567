/*
 * Reads the tables of a page back with plain string searches, not an HTML parser. PageTables walks
 * tables, rows and cells by their tags and hands each cell's raw text to DecodeHtml. This relies
 * on the page's exact form: the id as a table's first attribute, row tags without attributes, and
 * closing tags written out.
 */
#include "tests/report/PageTables.h"

#include <stdexcept>

std::string DecodeHtml(const std::string& text) {
  static const std::vector<std::pair<std::string, char>> kEntities = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  // One pass, with decoded output not looked at again: an escaped ampersand followed by "lt;"
  // gives the text "&lt;", not "<".
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.compare(i, entity.size(), entity) == 0) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
      // An ampersand that begins none of the five entities stops the test, so missing escaping
      // can't pass as text.
      if (!decoded) throw std::runtime_error("a bare & in the page: " + text.substr(i, 12));
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

std::map<std::string, TTableRows> PageTables(const std::string& html) {
  std::map<std::string, TTableRows> tables;
  const std::string open = "<table id=\"";
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    at += open.size();
    const std::string id = html.substr(at, html.find('"', at) - at);
    const std::size_t end = html.find("</table>", at);
    TTableRows& rows = tables[id];
    for (std::size_t row = html.find("<tr>", at); row != std::string::npos && row < end;
         row = html.find("<tr>", row + 1)) {
      const std::size_t rowEnd = html.find("</tr>", row);
      rows.emplace_back();
      for (std::size_t cell = html.find("<t", row + 4); cell < rowEnd;
           cell = html.find("<t", cell + 1)) {
        const std::size_t textAt = html.find('>', cell) + 1;
        const std::size_t textEnd = html.find("</t", textAt);
        rows.back().push_back(DecodeHtml(html.substr(textAt, textEnd - textAt)));
        cell = textEnd;
      }
    }
  }
  return tables;
}
