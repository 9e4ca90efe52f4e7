/*
 * Puts simulated controllers on a pseudo-terminal and links to them as to a serial port, served
 * either by a thread of this program or by a drelk-sim child. Each link class has a private base
 * that starts the simulator and learns its terminal's name, which the RTU link then opens as its
 * device. The factories settle the speed first, so the simulator and the link are given the same
 * framing.
 */
#include "simulated_line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "file_descriptor.h"
#include "plugin_library.h"
#include "server.h"
#include "stop_signals.h"

// posix_spawn takes the environment as an argument; this hands the child the host's own.
extern char** environ;

namespace drelk_host {

namespace {

constexpr int kStartTimeoutMs = 10000;  // for drelk-sim to name its terminal

// Works on a copy, so the caller's frame is unchanged and each link can name its own terminal.
host::SerialSettings on(host::SerialSettings frame, const std::string& device) {
  frame.device = device;
  return frame;
}

// Serves a simulation on a new pseudo-terminal pair while it lives.
class PtyService {
 protected:
  // Expects a frame whose speed is already settled, as InProcessLine::make does through
  // with_speed: the same values go to the server here and to the link.
  PtyService(std::shared_ptr<sim::Simulation> simulation, const host::SerialSettings& frame,
             const LineFactory::Context& context)
      : simulation_(std::move(simulation)) {
    sim::ServeOptions line;
    line.baud = frame.baud;
    line.parity = frame.parity;
    line.data_bits = frame.data_bits;
    line.stop_bits = frame.stop_bits;
    line.log = context.log;
    simulation_->log_writes(context.log);
    try {
      server_ = sim::Server::on_pty(simulation_->controllers(), simulation_->faults(),
                                    simulation_->serve_options(line));
    } catch (const std::exception& e) {
      throw HostError(std::string("cannot start the simulator: ") + e.what());
    }
    server_->start();
  }
  ~PtyService() {
    server_->stop();
    simulation_->log_writes({});  // the log may go before the simulation
  }

  std::shared_ptr<sim::Simulation> simulation_;  // the controllers served
  // Declared after simulation_, so it is destroyed first, while this object still holds its share
  // of the simulation.
  std::unique_ptr<sim::Server> server_;          // serves them on its own thread
};

// PtyService must stay the first base: bases are built in the order declared, and the RtuLink
// initializer already reads server_->where(). Destruction runs the other way, so the link is gone
// before its server stops.
class InProcessLink : private PtyService, public host::RtuLink {
 public:
  InProcessLink(std::shared_ptr<sim::Simulation> simulation, const host::SerialSettings& frame,
                const LineFactory::Context& context)
      : PtyService(std::move(simulation), frame, context),
        RtuLink(*context.loop, on(frame, server_->where()), context.link) {}
  std::string describe(int slave) const override {
    return RtuLink::describe(slave) + " (built-in simulator)";
  }
};

class InProcessLine : public LineFactory {
 public:
  InProcessLine(std::shared_ptr<sim::Simulation> simulation, host::SerialSettings frame)
      : simulation_(std::move(simulation)), frame_(std::move(frame)) {}
  std::unique_ptr<host::Link> make(const Context& context) const override {
    // Passes on a share of the simulation and keeps its own, so a later call makes a new link to
    // the same controllers.
    return std::make_unique<InProcessLink>(simulation_, with_speed(frame_, context.device_baud),
                                           context);
  }

 private:
  std::shared_ptr<sim::Simulation> simulation_;  // shared with whoever made the line
  host::SerialSettings frame_;                   // speed and frame format
};

// drelk-sim running as a child while it lives; it prints its terminal first.
class SimulatorProcess {
 protected:
  explicit SimulatorProcess(const std::vector<std::string>& args) {
    // The spawn call wants a null-terminated array of writable strings. The pointers lead into
    // `copy`, which must therefore stay alive and unchanged until the child is started.
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC closes both original ends in the child when it executes the program; the duplicate
    // made on its standard output does not inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) throw HostError("cannot start " + args[0] + ": no pipe");
    output_ = host::FileDescriptor(out[0]);
    int failed = 0;
    {
      // Closed here once the child has its copy, so its end is seen.
      const host::FileDescriptor write_end(out[1]);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      // A group of its own: Ctrl-C at the terminal is the host's to act
      // on, which ends the simulator with the link.
      posix_spawnattr_t attributes;
      posix_spawnattr_init(&attributes);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      // Group 0 stands for a new group numbered by the child's own process ID.
      posix_spawnattr_setpgroup(&attributes, 0);
      sim::start_with_default_signals(attributes);
      failed = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
    }
    // posix_spawn returns the error number itself, so `failed` and not errno is put into words. A
    // failed spawn leaves pid_ unspecified, hence the return to -1, which end() reads as no child.
    if (failed != 0) {
      pid_ = -1;
      throw HostError("cannot start " + args[0] + ": " + std::strerror(failed));
    }
    where_ = first_line();
    if (where_.empty()) {
      // The destructor does not run for an object whose constructor throws, so the child must be
      // ended here.
      end();
      throw HostError(args[0] + " named no terminal");
    }
  }
  ~SimulatorProcess() { end(); }

  std::string where_;  // the terminal it serves on

 private:
  // Gathers output until a line feed and returns what precedes it: "/dev/pts/5\n" gives
  // "/dev/pts/5". A timeout, a failed poll or read, or the output closing before a line feed gives
  // an empty string, which the constructor takes as a failed start.
  std::string first_line() {
    std::string line;
    pollfd p = {output_.get(), POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, kStartTimeoutMs) > 0) {
      char buffer[256];
      const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
      if (n <= 0) return {};
      line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = line.find('\n');
    return end == std::string::npos ? std::string() : line.substr(0, end);
  }
  void end() {
    // Without this guard, kill would take -1 as every process the host may signal, and 0 as the
    // host's own group.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Blocks until the child has exited and reaps it, so no zombie is left behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;               // the child
  host::FileDescriptor output_;  // its standard output
};

// SimulatorProcess comes first so that where_ is filled in before the RtuLink base needs it, and
// so that the child is ended only after the link is gone.
class ProgramLink : private SimulatorProcess, public host::RtuLink {
 public:
  ProgramLink(const std::vector<std::string>& args, const host::SerialSettings& frame,
              const LineFactory::Context& context)
      : SimulatorProcess(args), RtuLink(*context.loop, on(frame, where_), context.link) {}
  std::string describe(int slave) const override {
    return RtuLink::describe(slave) + " (drelk-sim)";
  }
};

class ProgramLine : public LineFactory {
 public:
  ProgramLine(std::string program, std::vector<std::string> arguments, int slave,
              host::SerialSettings frame)
      : program_(std::move(program)),
        arguments_(std::move(arguments)),
        slave_(slave),
        frame_(std::move(frame)) {}
  std::unique_ptr<host::Link> make(const Context& context) const override {
    // Settled before the arguments are built: the child must be told a real speed, as 0 only means
    // the device's.
    const auto frame = with_speed(frame_, context.device_baud);
    std::vector<std::string> args = {program_,      "--pty",
                                     "--slave",     std::to_string(slave_),
                                     "--baud",      std::to_string(frame.baud),
                                     "--parity",    std::string(1, frame.parity),
                                     "--data-bits", std::to_string(frame.data_bits),
                                     "--stop-bits", std::to_string(frame.stop_bits)};
    args.insert(args.end(), arguments_.begin(), arguments_.end());
    return std::make_unique<ProgramLink>(args, frame, context);
  }

 private:
  std::string program_;                 // drelk-sim
  std::vector<std::string> arguments_;  // its simulator options
  int slave_;                           // the controller's address
  host::SerialSettings frame_;          // speed and frame format
};

}  // namespace

std::shared_ptr<const LineFactory> simulated_line(std::shared_ptr<sim::Simulation> simulation,
                                                  host::SerialSettings frame) {
  return std::make_shared<InProcessLine>(std::move(simulation), std::move(frame));
}

std::shared_ptr<const LineFactory> simulator_program_line(std::string program,
                                                          std::vector<std::string> arguments,
                                                          int slave, host::SerialSettings frame) {
  return std::make_shared<ProgramLine>(std::move(program), std::move(arguments), slave,
                                       std::move(frame));
}

std::string default_simulator_program() {
  std::error_code error;
  // On Linux this link names the running executable, so /opt/a/drelk-host leads to
  // /opt/a/drelk-sim. The error_code form reports a failure without throwing, and the bare name is
  // returned then.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("drelk-sim") : (exe.parent_path() / "drelk-sim").string();
}

}  // namespace drelk_host
