// The tables of a report page as their cells' texts, as a reader of the page sees them: the tests
// check the figures where the production engineer reads them.
#pragma once

#include <map>
#include <string>
#include <vector>

using TTableRows = std::vector<std::vector<std::string>>;

// Every <table id="..."> of `html`: its rows, the head first, each cell's text with the entities
// decoded.
std::map<std::string, TTableRows> PageTables(const std::string& html);
// The text of an element's content with the entities decoded.
std::string DecodeHtml(const std::string& text);
