// Names and labels follow Prometheus's conventions: a torvanex_ prefix,
// counters ending in _total, seconds and bytes as units. No label value
// comes from a caller: ways in, reasons and module names are fixed sets.
#include "torvanex/server/program/host_metrics.h"

#include <map>

namespace torvanex::server {
namespace {

// The parts keep their counts as 64-bit integers and a metric's value is a double. Counts up to
// 2^53 pass through exactly; above that the lowest digits are rounded.
double n(uint64_t v) {
  return static_cast<double>(v);
}

}  // namespace

// Registers callbacks instead of values: the lambdas below read a figure when they are called, not
// here. host, lines and logon are references, so a lambda capturing them refers to the objects
// behind p and not to p itself; those objects must stay alive as long as m can call back.
void add_host_metrics(Metrics &m, const MetricSources &p) {
  const Host &host = p.host;
  const ConnectionManager &lines = p.lines;
  const Logon &logon = p.logon;

  m.gauge("torvanex_lines", "Lines configured (server.lines).", {},
          [&host] { return host.config().line_count; });
  // One series for each way in, under a shared name. w is captured by value because the callback
  // outlives the loop variable.
  for (WayIn w : {WayIn::telnet, WayIn::ssh, WayIn::web})
    m.gauge("torvanex_lines_in_use",
            "Lines held by a connection, logged on or at the logon prompts, by way in.",
            {{"way_in", way_in_name(w)}}, [&lines, w] {
              // lines_in_use() lists the lines of every way in, so the callback counts its own:
              // the comparison adds 1 for a match and 0 otherwise.
              int count = 0;
              for (const auto &v : lines.lines_in_use()) count += v.way_in == w;
              return count;
            });
  // The set of places is not fixed at registration, so this callback returns labels and values
  // together.
  m.gauges("torvanex_callers",
           "Callers logged on, by the module they are in (the teleconference, a menu).", [&host] {
             std::map<std::string, int> by_place;
             // Looking up by_place[d] creates an entry at 0, so a module with nobody in it is
             // still reported. States without a description are skipped, and two states with the
             // same description share one entry.
             for (int16_t state = 1; state < 64; ++state)
               if (std::string d = host.module_description(state); !d.empty()) by_place[d];
             // A place not entered above, such as a menu, gets its entry here with its first
             // caller.
             for (const Host::Caller &c : host.callers()) ++by_place[c.where];
             std::vector<std::pair<Labels, double>> out;
             for (const auto &[place, count] : by_place)
               out.push_back({{{"place", place}}, static_cast<double>(count)});
             return out;
           });
  m.counter("torvanex_logons_total", "Logons completed, by password, key or sign-up.", {},
            [&host] { return n(host.figures().logons); });
  m.counter("torvanex_logon_failures_total",
            "Logons refused for a wrong name or password, at the prompt or over SSH.", {},
            [&logon] { return n(logon.counts().failures); });
  m.counter("torvanex_signups_total", "Accounts made by callers signing up.", {},
            [&logon] { return n(logon.counts().signups); });

  // The refusal reasons share one name and help text and differ in their label, though three parts
  // do the counting: the connection manager, the logon and the host.
  const std::string refused = "torvanex_connections_refused_total";
  const std::string refused_help =
      "Connections turned away or cut off by the host's rules, by reason: all lines busy, "
      "too many from one address, admission to the logon prompts, input flood, output bound, "
      "idle time, logon timeout.";
  // The outer lambda is used only within this function and may capture everything by reference;
  // the inner one is kept by m, so it takes r by value.
  auto by_manager = [&](const char *reason, Refusal r) {
    m.counter(refused, refused_help, {{"reason", reason}},
              [&lines, r] { return n(lines.refusals(r)); });
  };
  by_manager("busy", Refusal::busy);
  // Both the connection manager and the logon turn callers away for this reason, so their counts
  // are added: 3 and 2 read as 5.
  m.counter(refused, refused_help, {{"reason", "per_address"}}, [&lines, &logon] {
    return n(lines.refusals(Refusal::per_address) + logon.counts().per_address);
  });
  by_manager("admission", Refusal::admission);
  m.counter(refused, refused_help, {{"reason", "flood"}},
            [&host] { return n(host.figures().flood_hangups); });
  m.counter(refused, refused_help, {{"reason", "output_bound"}},
            [&host] { return n(host.figures().output_hangups); });
  by_manager("idle", Refusal::idle);
  // A sum again, of the timeouts the connection manager counted and those the logon counted.
  m.counter(refused, refused_help, {{"reason", "timeout"}}, [&lines, &logon] {
    return n(lines.refusals(Refusal::timeout) + logon.counts().timeouts);
  });

  m.counter("torvanex_input_lines_total", "Completed input lines handed to a module.", {},
            [&host] { return n(host.figures().input_lines); });
  m.counter("torvanex_lines_spoken_total",
            "Input lines that reached other callers (spoken, whispered, paged).", {},
            [&host] { return n(host.figures().lines_spoken); });
  m.counter("torvanex_deliveries_total",
            "Texts delivered to a caller's line: one for each listener of a line spoken.", {},
            [&host] { return n(host.figures().deliveries); });
  for (WayIn w : {WayIn::telnet, WayIn::ssh, WayIn::web}) {
    Labels way{{"way_in", way_in_name(w)}};
    m.counter("torvanex_sent_bytes_total",
              "Bytes of the host's output given to the callers' connections, by way in.", way,
              [&lines, w] { return n(lines.bytes_sent(w)); });
    m.counter("torvanex_received_bytes_total",
              "Bytes of the callers' typing received from their connections, by way in.", way,
              [&lines, w] { return n(lines.bytes_received(w)); });
  }
  m.gauge("torvanex_lines_over_soft_bound",
          "Callers whose unread output is over the soft bound, so that their input waits.", {},
          [&host] { return host.lines_over_soft_bound(); });
  // The init-capture binds straight to the PasswordChecks object, so the callback does not depend
  // on p.
  m.gauge("torvanex_password_checks_waiting", "Password checks queued for a worker.", {},
          [&checks = p.checks] { return static_cast<double>(checks.waiting()); });
  m.gauge("torvanex_password_checks_running", "Password checks a worker is doing now.", {},
          [&checks = p.checks] { return static_cast<double>(checks.running()); });
  // The three histograms are handed over as their owners return them, with no callback around
  // them.
  m.histogram("torvanex_password_check_duration_seconds",
              "Time from a password check's (or a sign-up's hash's) submission to its end.",
              p.checks.check_time());
  m.histogram("torvanex_loop_lag_seconds",
              "How late the event loop ran a timer that was due: its lag behind what is ready.",
              p.lag.histogram());
  m.histogram("torvanex_delivery_duration_seconds",
              "Time from a line's arrival to the end of the pass that wrote its last delivery.",
              lines.delivery_time());
  add_process_metrics(m, p.background);
}

}  // namespace torvanex::server
