// Logs what its arguments ask for, so that tests can read the output of a
// fresh process. Commands, run in order:
//   name:<text>    first Logger::Instance call with that name
//   info:<n> warn:<n> error:<n> debug:<n>   n printf-form lines "line <i>"
//   brace:<n>      n brace-form INFO lines
//   long:<n>       one INFO line of n 'x' characters (printf form)
//   filtered-long:<n>  with a filter that hides "0123456789ABCDEF", one INFO
//                  line of n 'x' characters and that text (printf form)
//   threads:<n>    two threads, n INFO lines each
//   print-name     writes the logger's name
//   print-counter  writes the 8-bit counter
// Journal records do not reach the system journal: this program's own
// sd_journal_send (which the journal sink binds to) writes each record to
// standard output as "journal|FIELD=value|...".
#include <cstdarg>
#include <string>
#include <thread>

#include "logger/logger.h"

extern "C" int sd_journal_send(const char* format, ...) {
  std::string record = "journal";
  va_list args;
  va_start(args, format);
  for (const char* field = format; field != nullptr; field = va_arg(args, const char*)) {
    std::string text(field);
    const std::size_t conversion = text.find('%');
    std::string value;
    if (text.compare(conversion, 4, "%.*s") == 0) {
      const int length = va_arg(args, int);
      const char* data = va_arg(args, const char*);
      value.assign(data, static_cast<std::size_t>(length));
    } else if (text.compare(conversion, 2, "%d") == 0) {
      value = std::to_string(va_arg(args, int));
    } else if (text.compare(conversion, 2, "%s") == 0) {
      value = va_arg(args, const char*);
    }
    record += "|" + text.substr(0, conversion) + value;
  }
  va_end(args);
  std::cout << record << std::endl;
  return 0;
}

namespace {

int Count(const std::string& command) { return std::stoi(command.substr(command.find(':') + 1)); }

constexpr char kHidden[] = "0123456789ABCDEF";

std::string HideText(const std::string& text) {
  std::string out = text;
  for (std::size_t at = out.find(kHidden); at != std::string::npos; at = out.find(kHidden)) {
    out.replace(at, sizeof(kHidden) - 1, "***");
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const std::string command = argv[a];
    const std::string verb = command.substr(0, command.find(':'));
    if (verb == "name") {
      quorvane::Logger::Instance(command.substr(5));
    } else if (verb == "info") {
      for (int i = 1, n = Count(command); i <= n; ++i) LOG_INFO("line %d", i);
    } else if (verb == "warn") {
      for (int i = 1, n = Count(command); i <= n; ++i) LOG_WARN("line %d", i);
    } else if (verb == "error") {
      for (int i = 1, n = Count(command); i <= n; ++i) LOG_ERROR("line %d", i);
    } else if (verb == "debug") {
      for (int i = 1, n = Count(command); i <= n; ++i) LOG_DEBUG("line %d", i);
    } else if (verb == "brace") {
      for (int i = 1, n = Count(command); i <= n; ++i) LOG_INFO_FMT("brace {} {:.1f}", i, 0.5);
    } else if (verb == "long") {
      const std::string text(static_cast<size_t>(Count(command)), 'x');
      LOG_INFO("%s", text.c_str());
    } else if (verb == "filtered-long") {
      quorvane::Logger::Instance("spdlog").text_filter = &HideText;
      const std::string text(static_cast<size_t>(Count(command)), 'x');
      LOG_INFO("%s%s", text.c_str(), kHidden);
    } else if (verb == "threads") {
      const int n = Count(command);
      auto body = [n](char tag) {
        for (int i = 1; i <= n; ++i) LOG_INFO("%c %d", tag, i);
      };
      std::thread first(body, 'a');
      std::thread second(body, 'b');
      first.join();
      second.join();
    } else if (verb == "print-name") {
      auto& instance = quorvane::Logger::Instance("spdlog");
      std::cout << "name=" << (instance.logger ? instance.logger->name() : std::string("<none>"))
                << std::endl;
    } else if (verb == "print-counter") {
      std::cout << "counter="
                << static_cast<int>(quorvane::Logger::Instance("spdlog").counter.load())
                << std::endl;
    }
  }
  return 0;
}
