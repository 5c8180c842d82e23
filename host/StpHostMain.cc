// stp-host: the spanning-tree agent on this machine's interfaces, in the foreground
// until SIGTERM; `stp-host show` asks a running one for its status.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/ControlSocket.h"
#include "host/HostConfig.h"
#include "host/HostLoop.h"
#include "host/HostSwitch.h"
#include "host/ServiceNotify.h"
#include "kiv/Activity.h"

namespace {

const char* defaultCtlPath = "/run/stp-host.sock";

// Both the help text and main() come here, so the path shown by --help is the one loaded when
// --agent is not given.
std::string defaultAgent() {
   return Host::defaultAgentLibrary(STP_LIBSTP_BUILT, STP_LIBDIR_FROM_PROGRAM);
}

// Goes to standard output for --help, with exit code 0, and to standard error for wrong use, with
// exit code 2.
void usage(FILE* out) {
   fprintf(
       out,
       "usage: stp-host --config FILE [--ctl PATH] [--status FILE] [--syslog] [--agent LIBSTP]\n"
       "       stp-host --check --config FILE\n"
       "       stp-host show [--json] [--ctl PATH]\n"
       "       stp-host recover IFACE [--ctl PATH]\n"
       "\n"
       "  --config FILE   the configuration (see the README); required to run\n"
       "  --ctl PATH      the control socket, readable only by root (default %s)\n"
       "  --status FILE   keep the JSON status in FILE, replaced atomically on every change\n"
       "  --syslog        the event log goes to syslog instead of standard error\n"
       "  --agent LIBSTP  the agent library to load (default: %s)\n"
       "  --check         read and check the configuration, then exit (0 when it is good)\n"
       "  --json          with show: the status as JSON\n"
       "  --help          this text\n"
       "\n"
       "`recover IFACE` brings an err-disabled interface back; its ports start discarding.\n"
       "Runs until SIGTERM (exit 0); SIGHUP reloads the configuration, keeping the\n"
       "running one when the file has an error. See stp-host(8).\n",
       defaultCtlPath, defaultAgent().c_str());
}

// One request to the running host; its answer on standard output.
int ask(const std::string& ctl, const std::string& request) {
   std::string answer, cut;
   if (!Host::controlRequest(ctl, request, answer, &cut)) {
      fprintf(stderr, "stp-host: no stp-host answers on %s\n", answer.c_str());
      return 1;
   }
   fwrite(answer.data(), 1, answer.size(), stdout);
   if (!cut.empty()) {
      // Standard output is buffered and standard error is not: without the flush the warning could
      // appear ahead of the answer it speaks of.
      fflush(stdout);
      fprintf(stderr, "stp-host: the answer may be cut after %zu bytes: %s\n", answer.size(),
              cut.c_str());
      return 1;
   }
   // A prefix test: rfind() with position 0 matches only at the start. A refused request thus
   // gives exit code 1, although the host did answer.
   return answer.rfind("error:", 0) == 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
   std::string config, ctl = defaultCtlPath, statusPath, agentLibrary;
   bool json = false, check = false, syslog = false;
   static const option options[] = {{"config", required_argument, nullptr, 'c'},
                                    {"ctl", required_argument, nullptr, 'C'},
                                    {"status", required_argument, nullptr, 's'},
                                    {"json", no_argument, nullptr, 'j'},
                                    {"check", no_argument, nullptr, 'k'},
                                    {"syslog", no_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"agent", required_argument, nullptr, 'a'},
                                    {nullptr, 0, nullptr, 0}};
   // The short option string is empty, so the letters are only labels for the switch and -c on the
   // command line is refused.
   for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
      switch (c) {
      case 'c': config = optarg; break;
      case 'C': ctl = optarg; break;
      case 's': statusPath = optarg; break;
      case 'j': json = true; break;
      case 'k': check = true; break;
      case 'l': syslog = true; break;
      case 'a': agentLibrary = optarg; break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return 2;
      }
   }
   // Commands are served before any loop or switch exists, so they need no --config and only talk
   // to the running host. A wrong number of arguments falls through to the usage text.
   if (optind < argc) {
      std::string command = argv[optind];
      if (command == "show" && optind + 1 == argc) return ask(ctl, json ? "show json" : "show");
      if (command == "recover" && optind + 2 == argc) {
         return ask(ctl, "recover " + std::string(argv[optind + 1]));
      }
      usage(stderr);
      return 2;
   }
   if (config.empty()) {
      usage(stderr);
      return 2;
   }
   Host::logToSyslogIs(syslog);

   Host::HostLoop loop;
   if (!loop.ok()) {
      fprintf(stderr, "stp-host: %s\n", loop.error());
      return 1;
   }
   // Declared after the loop and so destroyed before it. The handlers given to the loop below hold
   // references to this and other locals, which is sound because loop.run() returns before any of
   // them goes.
   Host::HostSwitch host;
   host.agentLibraryIs(agentLibrary.empty() ? defaultAgent() : agentLibrary);
   if (!host.startLinks()) {
      fprintf(stderr, "stp-host: %s\n", host.error().c_str());
      return 1;
   }
   // The loader asks the host about interface names through this, at the start and again on each
   // reload. It needs the host, so --check also fails when startLinks() does.
   auto exists = [&host](const std::string& name) { return host.interfaceKind(name); };
   Host::HostConfig running;
   try {
      running = Host::loadHostConfig(config, exists);
   } catch (const Host::ConfigError& e) {
      fprintf(stderr, "stp-host: %s\n", e.what());
      return 1;
   }
   // Leaves before configIs() and the control socket, so a check applies nothing and can run
   // beside a live host.
   if (check) return 0;
   if (!host.configIs(running)) {
      fprintf(stderr, "stp-host: %s\n", host.error().c_str());
      return 1;
   }
   // The strings are those ask() sends. "recover " is eight characters long, so "recover eth0"
   // passes on "eth0". An answer beginning with "error:" makes the asking process exit with 1.
   Host::ControlSocket control(ctl, [&host](const std::string& request) -> std::string {
      if (request == "show") return host.showText();
      if (request == "show json") return host.showJson() + "\n";
      if (request.rfind("recover ", 0) == 0) return host.recover(request.substr(8));
      return "error: unknown request '" + request + "'\n";
   });
   // Opened only after the configuration has been applied, so no request reaches a host that is
   // not yet set up.
   if (!control.open()) {
      fprintf(stderr, "stp-host: %s\n", control.error().c_str());
      return 1;
   }

   loop.reloadHandlerIs([&] {
      try {
         // A file with an error throws here, before reloadIs() is reached, so the host is not
         // touched.
         Host::HostConfig next = Host::loadHostConfig(config, exists);
         if (host.reloadIs(next)) Host::logEvent("configuration reloaded from " + config);
         else Host::logEvent("reload failed: " + host.error());
      } catch (const Host::ConfigError& e) {
         Host::logEvent(std::string("reload failed, the running configuration stays: ") + e.what());
      }
   });
   std::string lastStatus;
   double lastWrite = 0, lastTook = 0;
   bool unwritten = false;
   Host::ServiceNotify service;
   loop.afterTurnIs([&] {
      service.turned();
      // afterTurn() must stay the left operand: the other way round, a change still waiting to be
      // written would short-circuit the test and skip the host's work for that turn. It also runs
      // when no status file is asked for.
      unwritten = host.afterTurn() || unwritten;
      if (statusPath.empty()) return;
      // The status of thousands of trees takes long to make: after a change the next one
      // waits nine times as long as the last took, so that a change waits a little rather
      // than the protocol behind it. Counters move with every BPDU: for them alone, at most
      // twice a second and 49 times as long, so that a settled network's hello rounds cost
      // the host little.
      double now = Kiv::now();
      // If the last status took 0.02 s, a change is written from 0.18 s after the previous start,
      // and counters alone from 0.98 s. At 0.005 s the figures are 0.045 s and the 0.5 s floor.
      if (now - lastWrite < (unwritten ? 9 * lastTook : std::max(0.5, 49 * lastTook))) return;
      lastWrite = now;
      // Cleared before the status is made, since the text built next already includes the change;
      // later changes set it again.
      unwritten = false;
      auto started = std::chrono::steady_clock::now();
      std::string status = host.showJson() + "\n";
      // The file is replaced only when the text differs, so a quiet host does not keep rewriting
      // it.
      if (status != lastStatus) {
         if (!Host::writeFileAtomically(statusPath, status)) {
            Host::logEvent("cannot write the status to " + statusPath + ": " + strerror(errno));
         }
         lastStatus.swap(status);
      }
      // Covers making the text and writing the file, and is taken even when nothing was written,
      // because the next wait must reflect the cost of building it. The steady clock keeps
      // wall-clock jumps out of the figure.
      lastTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
   });
   // Sent once the configuration is applied, the control socket is open and the handlers are in
   // place, so units ordered after this one find a host that answers.
   service.ready();
   // Blocks until a signal ends the loop and returns its number, which only goes into the log: the
   // exit code is 0 whichever it was.
   int signal = loop.run();
   Host::logEvent(std::string("stopping on ") + strsignal(signal));
   return 0;
}
