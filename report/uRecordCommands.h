// travik-record's commands that read the update record: report (the production report as one
// HTML page), find (the updates of one logger, image or job) and export (CSV). Each takes the
// command line after the command's name and writes to `out` and `err`; the program's dispatch only
// calls them. Exit status: 0 done, 1 failure (a file that cannot be read or written), 2 usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Where the Chart.js that the report page carries is read from unless --chart-js names another
// file: Debian's libjs-chart.js. The Windows program carries the file beside itself and passes that
// path.
std::string DefaultChartJsPath();

int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const std::string& sChartJsPath = DefaultChartJsPath());
int RunFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
