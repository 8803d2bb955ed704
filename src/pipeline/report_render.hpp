// The two faces of a run report: a compact table for a terminal and one
// self-contained HTML page (no outside assets, no scripts, every text from
// the documents escaped, readable on a phone).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "pipeline/report.hpp"

namespace tidewire {

/// The header, one row per signal (titles cut so a row fits in width
/// characters) and the pipeline stages, through the terminal primitives.
void writeReportTable(std::ostream& out, const RunReport& report, size_t width);

/// The whole HTML page.
std::string reportHTML(const RunReport& report);

/// The verdict column of a row: relevance, cluster duplicate and freshness
/// gate joined with " / "; "" when none is known.
std::string rowVerdict(const ReportRow& row);

/// "45m", "7h", "3d"; "-" when unknown.
std::string formatAge(const std::optional<double>& hours);

}  // namespace tidewire
