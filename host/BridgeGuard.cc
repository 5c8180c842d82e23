/*
 * Turns the wanted state of each bridge port into nftables set changes and feeds them to a
 * long-lived nft child. gate_ holds what is wanted and sent_ what has gone out, so commands are
 * made for the difference alone; a shutting leaves the two apart until the timer calls shutNow().
 * The gate's table comes from a separate nft run, while the session makes the BPDU table and is
 * started again when its output ends. Port changes have no effect until startIs() has made the
 * gate.
 */
#include "host/BridgeGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/HostSwitch.h"
#include "host/LinuxBridge.h"
#include "kiv/Activity.h"
#include "kiv/Clock.h"

namespace Host {

NftSession::~NftSession() { stop(); }

// An earlier child is ended first. The host then keeps the write end of one pipe and the read end
// of the other; the child gets the opposite ends as its standard input, output and error.
bool NftSession::start(std::string& error) {
   stop();
   int in[2], out[2];
   // Close-on-exec keeps these ends out of other programs the host runs: a stray copy of the write
   // end would keep nft from seeing the end of its input. The copies dup2 makes in the child do
   // not carry the flag, so they survive the exec.
   if (pipe2(in, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + strerror(errno);
      return false;
   }
   if (pipe2(out, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + strerror(errno);
      close(in[0]);
      close(in[1]);
      return false;
   }
   pid_t parent = getpid();
   pid_t pid = fork();
   if (pid == 0) {
      // The session must not outlive the host, whatever ends it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The host may have died between fork and prctl, and then no death signal would come; a
      // changed parent process shows it.
      if (getppid() != parent) _exit(1);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      // The host's blocked signals would be inherited: the session ends with its input.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // Ignored signals stay ignored across exec, so a Ctrl-C sent to the whole process group does
      // not end the session ahead of the host.
      signal(SIGTERM, SIG_IGN);
      signal(SIGINT, SIG_IGN);
      signal(SIGHUP, SIG_IGN);
      execlp("nft", "nft", "-i", static_cast<char*>(nullptr));
      // _exit, not exit: the child must not run the host's exit handlers or flush its copied stdio
      // buffers. To the host, a failed exec looks like a session whose output has ended.
      _exit(127);
   }
   // These ends belong to the child. With out[1] still open here, reading the output would never
   // reach end of file after the child has gone.
   close(in[0]);
   close(out[1]);
   if (pid < 0) {
      error = std::string("fork: ") + strerror(errno);
      close(in[1]);
      close(out[0]);
      return false;
   }
   pid_ = pid;
   in_ = in[1];
   out_ = out[0];
   // Non-blocking, so that readOutput can drain the pipe until it is empty without stalling the
   // activity loop.
   fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
   return true;
}

void NftSession::stop() {
   if (in_ >= 0) close(in_);
   if (out_ >= 0) close(out_);
   in_ = out_ = -1;
   if (pid_ > 0) {
      // It ends with its input; a session that hangs is killed.
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
         kill(pid_, SIGKILL);
         waitpid(pid_, nullptr, 0);
      }
   }
   pid_ = -1;
}

bool NftSession::send(const std::string& commands) {
   if (in_ < 0) return false;
   // A pipe may take a part of the text, so the rest is offered again from `done`.
   for (size_t done = 0; done < commands.size();) {
      ssize_t n = write(in_, commands.data() + done, commands.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
   }
   return true;
}

bool NftSession::ask(const std::string& commands, std::string& answer) {
   answer.clear();
   if (!send(commands)) return false;
   Kiv::Seconds deadline = Kiv::now() + 2;
   while (Kiv::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // The short wait lets the loop look at its deadline often. Its result is not needed:
      // readOutput copes with an empty pipe and with a closed one.
      poll(&p, 1, 50);
      std::string text;
      bool open = readOutput(text);
      answer += text;
      if (answer.find("Error") != std::string::npos) return false;
      // Only the table's own brace starts a line; those of the chains inside are indented and do
      // not match. The second test covers an answer that begins with the brace.
      if (answer.find("\n}\n") != std::string::npos || answer.rfind("}\n", 0) == 0) return true;
      if (!open) return false;
   }
   return false;
}

// An empty pipe gives true, end of file or another error false. Text read before the end is still
// appended, so a caller can use it even when the result is false.
bool NftSession::readOutput(std::string& text) {
   if (out_ < 0) return false;
   char buffer[4096];
   for (;;) {
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n > 0) {
         text.append(buffer, size_t(n));
         continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      return false;
   }
}

// Delays shuttings so that several go out in one command. It holds a plain pointer to the guard,
// which therefore has to call detach() before it goes.
class BridgeGuard::ShutTimer : public Kiv::Clock::NotifieeConst {
public:
   explicit ShutTimer(BridgeGuard* guard) : guard_(guard) {
      notifierIs(Kiv::Ptr<const Kiv::Clock>(Kiv::activityManager()->clock()));
      isRegisteredNotifieeIs(true);
   }
   ~ShutTimer() override { isRegisteredNotifieeIs(false); }
   void armIs() {
      // A timer already armed keeps its time, so later shuttings join the first and cannot put it
      // off: with a delay of 0.1 s, ports shut at 10.00 and 10.05 are both due at 10.10.
      if (timeMin() == Kiv::infiniteSeconds) timeMinIs(Kiv::now() + shutDelay);
   }
   void detach() {
      guard_ = nullptr;
      timeMinIs(Kiv::infiniteSeconds);
   }
   void onTime() override {
      if (guard_) guard_->shutNow();
   }

private:
   BridgeGuard* guard_;
};

BridgeGuard::BridgeGuard() = default;

BridgeGuard::~BridgeGuard() {
   if (shutTimer_) shutTimer_->detach();
   // What waits is shut before the host goes.
   shutNow();
   // The reader is removed before stop() closes the descriptor, whose number the system may give
   // to something else.
   if (session_.output() >= 0) Kiv::activityManager()->fdReaderDel(session_.output());
   session_.stop();
}

bool BridgeGuard::startIs(const std::string& bridge, const std::vector<int>& guarded,
                          const std::vector<std::string>& bpduPorts, std::string& error) {
   if (!plainInterfaceName(bridge)) {
      error = "bridge name '" + bridge + "' is not usable in an nftables table name";
      return false;
   }
   gateTable_ = nftTableName(bridge, "_gate");
   bpduTable_ = nftTableName(bridge, "");
   // Made afresh: what a former host left open is shut until this one opens it.
   std::string ports;
   gate_.clear();
   sent_.clear();
   for (int ifindex : guarded) {
      ports += (ports.empty() ? "" : ", ") + std::to_string(ifindex);
      // Both maps start as shut because the new table's learning and forwarding sets start empty.
      gate_[ifindex] = sent_[ifindex] = GateState::shut;
   }
   // Lower priorities run first, so in the forward hook the BPDU chain at -200 sees a frame before
   // this one at -195. The accept policy lets ports outside the guarded set pass untouched.
   auto chain = [](const char* hook, const std::string& body) {
      return std::string(" chain ") + hook + " {\n  type filter hook " + hook +
             " priority -195; policy accept;\n" + body + " }\n";
   };
   std::string script = nftTableDel(gateTable_) + "table bridge " + gateTable_ + " {\n";
   script += " set ports { type iface_index;" +
             (ports.empty() ? "" : " elements = { " + ports + " };") + " }\n";
   script += " set learning { type iface_index; }\n";
   script += " set forwarding { type iface_index; }\n";
   // A forwarding port has to be in both sets, since prerouting looks at learning and the later
   // hooks at forwarding. A port in learning alone gets its frames past prerouting, and they are
   // dropped in input or forward.
   script += chain("prerouting", "  iif @ports iif != @learning drop\n");
   script += chain("input", "  iif @ports iif != @forwarding drop\n");
   script += chain("forward",
                   "  iif @ports iif != @forwarding drop\n"
                   "  oif @ports oif != @forwarding drop\n");
   script += chain("output", "  oif @ports oif != @forwarding drop\n");
   script += "}\n";
   if (!runNft(script, error)) {
      error = "nft refused the gate of " + bridge + " (is nftables installed?)";
      return false;
   }
   // Set only once the gate exists: started() tests this name, and portIs() does nothing before
   // then.
   bridge_ = bridge;
   bpduPorts_ = bpduPorts;
   // Without a session the gate still works, as gateCommand() falls back to a separate nft run for
   // each change.
   if (!startSession()) {
      logEvent("warning: no BPDU rule on " + bridge + "; the bridge may forward BPDUs");
   }
   return true;
}

bool BridgeGuard::startSession() {
   Kiv::ActivityManager* am = Kiv::activityManager();
   // start() closes the old descriptor, so its reader has to go first.
   if (session_.output() >= 0) am->fdReaderDel(session_.output());
   std::string error;
   if (!session_.start(error)) {
      logEvent("cannot run nft: " + error);
      return false;
   }
   // A table of that name from another session (a former host's that did not own it, or
   // another stp-host's on the same bridge) must go first; the owner's refuses.
   std::string ignored, answer;
   runNft(nftTableDel(bpduTable_), ignored);
   std::string commands = "add table bridge " + bpduTable_ + " { flags owner; }\n" +
                          "add chain bridge " + bpduTable_ +
                          " forward { type filter hook forward priority -200; policy accept; }\n" +
                          bpduRules() + "list table bridge " + bpduTable_ + "\n";
   // The listing is read back to prove that the table carries the owner flag; without it the table
   // would not go away with the session.
   bool made = session_.ask(commands, answer) && answer.find("flags owner") != std::string::npos;
   if (!made) {
      size_t end = answer.find('\n');
      logEvent("nft did not make the BPDU rule of " + bridge_ + ": " +
               (answer.empty() ? std::string("no answer") : answer.substr(0, end)));
      session_.stop();
      return false;
   }
   // Registered after ask() has taken the listing, so the callback gets just what nft prints
   // later.
   am->fdReaderIs(session_.output(), [this] { onSessionOutput(); });
   return true;
}

std::string BridgeGuard::bpduRules() const {
   std::string set;
   for (const std::string& name : bpduPorts_) {
      if (plainInterfaceName(name)) set += (set.empty() ? "\"" : ", \"") + name + "\"";
   }
   // The flush lets the same text serve for a new chain and for a changed port list. With no
   // usable port the flush stands alone, since a rule cannot be written with an empty set.
   std::string rules = "flush chain bridge " + bpduTable_ + " forward\n";
   if (set.empty()) return rules;
   // Matched by the ports: not every kernel lets nftables match the bridge itself.
   return rules + "add rule bridge " + bpduTable_ + " forward iifname { " + set +
          " } ether daddr { 01:80:c2:00:00:00, 01:00:0c:cc:cc:cd } drop\n";
}

void BridgeGuard::bpduPortsIs(const std::vector<std::string>& ports) {
   if (ports == bpduPorts_) return;
   bpduPorts_ = ports;
   // With no session running the stored list is enough: startSession() builds its rules from it.
   if (session_.running()) session_.send(bpduRules());
}

void BridgeGuard::onSessionOutput() {
   std::string text;
   bool open = session_.readOutput(text);
   for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? end : end - at);
      if (line.rfind("Error", 0) == 0) logEvent("nft: " + line);
      at = end == std::string::npos ? text.size() : end + 1;
   }
   if (open) return;
   // Its table went with it: the bridge forwards BPDUs until a new session makes it again.
   logEvent("the nft session of " + bridge_ + " ended; starting another");
   Kiv::activityManager()->fdReaderDel(session_.output());
   session_.stop();
   startSession();
}

GateState BridgeGuard::state(int ifindex) const {
   auto it = gate_.find(ifindex);
   return it == gate_.end() ? GateState::shut : it->second;
}

void BridgeGuard::gateCommand(const std::string& command) {
   // Through the session when it runs: no nft process per change.
   if (session_.running() && session_.send(command)) return;
   std::string error;
   if (!runNft(command, error)) logEvent("cannot change the gate of " + bridge_ + ": " + error);
}

namespace {

// The commands that take one port's gate from `was` to `state`; `added` when it is not in
// the set of guarded ports yet.
std::string gateCommands(const std::string& table, int ifindex, GateState was, GateState state,
                         bool added) {
   auto command = [&](bool add, const char* set) {
      return std::string(add ? "add" : "delete") + " element bridge " + table + " " + set + " { " +
             std::to_string(ifindex) + " }\n";
   };
   std::string commands = added ? command(true, "ports") : "";
   // Each state needs the sets of the one below it. Shut to forwarding adds the port to learning
   // and forwarding; forwarding to learning only deletes it from forwarding; equal states give no
   // set change.
   bool learns = state != GateState::shut, learned = was != GateState::shut;
   bool forwards = state == GateState::forwarding, forwarded = was == GateState::forwarding;
   if (learns != learned) commands += command(learns, "learning");
   if (forwards != forwarded) commands += command(forwards, "forwarding");
   return commands;
}

} // namespace

void BridgeGuard::portIs(int ifindex, GateState state) {
   if (!started() || ifindex <= 0) return;
   auto [it, added] = gate_.try_emplace(ifindex, GateState::shut);
   // A repeated state ends here, but a reversal does not: forwarding, shut, forwarding within the
   // delay brings gate_ back to what sent_ holds, so nothing is sent and shutNow() finds nothing
   // to do.
   if (!added && it->second == state) return;
   it->second = state;
   GateState& sent = sent_[ifindex];
   if (added) sent = GateState::shut;
   // Opening is sent at once; only the part that shuts waits.
   GateState now = state < sent ? sent : state;
   // A new port is sent even when it is shut, because it has to enter the `ports` set before the
   // gate holds it.
   if (added || now != sent) {
      gateCommand(gateCommands(gateTable_, ifindex, sent, now, added));
      sent = now;
   }
   if (state < sent) {
      if (!shutTimer_) shutTimer_ = Kiv::adopt(new ShutTimer(this));
      shutTimer_->armIs();
   }
}

void BridgeGuard::shutNow() {
   std::string commands;
   for (auto& [ifindex, sent] : sent_) {
      GateState state = gate_.count(ifindex) ? gate_[ifindex] : GateState::shut;
      // Compares with the latest wanted state, so a port opened again during the delay is left
      // alone.
      if (state >= sent) continue;
      commands += gateCommands(gateTable_, ifindex, sent, state, false);
      sent = state;
   }
   if (!commands.empty()) gateCommand(commands);
}

void BridgeGuard::portDel(int ifindex) {
   if (!gate_.count(ifindex)) return;
   gate_[ifindex] = GateState::shut;
   // Starts from sent_, not gate_: a shutting may still be waiting, and the elements to delete are
   // those already sent.
   std::string commands = gateCommands(gateTable_, ifindex, sent_[ifindex], GateState::shut, false);
   gate_.erase(ifindex);
   sent_.erase(ifindex);
   // Leaving `ports` comes last. While listed there without the other sets the port is shut; taken
   // out first, it would pass unguarded for a moment.
   gateCommand(commands + "delete element bridge " + gateTable_ + " ports { " +
               std::to_string(ifindex) + " }\n");
}

} // namespace Host
