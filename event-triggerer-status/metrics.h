// The status report as Prometheus metrics: the text exposition format (version 0.0.4), every
// family a gauge with its HELP and TYPE lines, for node_exporter's textfile collector or any
// scraper. Each pair's series carry the labels `event` and `target`, names shown as the table
// shows them (control characters and bytes that are not UTF-8 as \xNN, a backslash doubled),
// so that the labels are UTF-8 and no two pairs share a series.
#pragma once

#include <string>

#include "event-triggerer-status/report.h"

namespace et {

// Which files could be read and decoded; a missing state file counts as read. Without the
// hooks file the report holds no pair; without the state its pairs' times are not shown.
struct MetricsSources {
  bool hooksRead = true;
  bool stateRead = true;
};

std::string formatMetrics(const StatusReport& report, const MetricsSources& sources);

}  // namespace et
