/*
 * Runs a real mosquitto as a child process on a free loopback port. The constructor prepares a
 * temporary directory with the configuration and, if asked for, certificates and a password file;
 * start() launches the broker and follows its log through a pipe, and end() signals it, reaps it
 * and collects the rest of the log. Directory, port and configuration last as long as the object,
 * so a broker that was ended can be started again at the same address. The log text accumulates
 * over such runs.
 */
#include "mosquitto_broker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace drelk_test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A port no one listens on now, found by binding to port 0.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) fail("socket");
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // With port 0 in the address the kernel chooses the port, and getsockname() tells which. The
  // socket is closed again before returning, since the broker has to bind the port itself.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(s);
    fail("bind");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

// Runs a program to its end, its output dropped; its exit status.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Quiet: a failure shows as the exit status.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 also stands for a program that could not be executed, -1 for one ended by a signal. The
  // callers take everything but 0 as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path temporary_directory() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "drelk-mosquitto-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("mkdtemp");
  return pattern;
}

}  // namespace

MosquittoBroker::MosquittoBroker(Options options)
    : dir_(temporary_directory()), port_(free_port()), tls_(options.tls) {
  write_config(options);
}

MosquittoBroker::~MosquittoBroker() {
  // The broker goes first, so that nothing writes to the directory while it is removed. The error
  // code keeps remove_all() from throwing out of a destructor.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string MosquittoBroker::program() {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  // Debian puts the broker in sbin, which a user's PATH may lack.
  path += ":/usr/sbin:/usr/local/sbin";
  std::size_t start = 0;
  while (start <= path.size()) {
    // The last entry has no colon after it, so the search result is cut to the length of the path.
    // With PATH unset the path begins with a colon: the first entry runs from 0 to 0 and is
    // skipped as empty, the next from 1 to 10 is /usr/sbin.
    const auto end = std::min(path.find(':', start), path.size());
    const std::string candidate = path.substr(start, end - start) + "/mosquitto";
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

void MosquittoBroker::write_config(const Options& o) {
  std::ofstream conf(dir_ / "mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\n";
  // As root the broker would switch to its own user, who cannot read the
  // test's directory.
  if (::getuid() == 0) conf << "user root\n";
  // start() recognizes a ready broker by its log, so the log has to reach standard error, which is
  // tied to the pipe.
  conf << "log_dest stderr\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  if (o.tls) {
    make_certificates();
    conf << "cafile " << ca_file() << "\ncertfile " << (dir_ / "server.pem").string()
         << "\nkeyfile " << (dir_ / "server.key").string() << "\n";
  }
  // The store lies in the test's directory, so what the broker saved is there again for the next
  // start() of this object.
  if (o.persistent) {
    conf << "persistence true\npersistence_location " << dir_.string() << "/\n";
  } else {
    conf << "persistence false\n";
  }
  if (o.user.empty()) {
    conf << "allow_anonymous true\n";
    return;
  }
  const std::string passwords = (dir_ / "passwords").string();
  if (run({"mosquitto_passwd", "-b", "-c", passwords, o.user, o.password}) != 0) {
    throw std::runtime_error("mosquitto_passwd failed");
  }
  conf << "allow_anonymous false\npassword_file " << passwords << "\n";
}

// The order of the three commands matters: signing reads the CA's certificate and key and the
// server's request, which the first two commands write. The option -nodes leaves the keys without
// a passphrase, so the broker can load them unattended.
void MosquittoBroker::make_certificates() {
  const std::string d = dir_.string() + "/";
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  std::vector<std::string> ca = {
      "openssl",           "req",     "-x509",      "-days", "1",         "-subj",
      "/CN=drelk test CA", "-keyout", d + "ca.key", "-out",  d + "ca.pem"};
  std::vector<std::string> request = {"openssl",       "req",           "-subj",
                                      "/CN=127.0.0.1", "-keyout",       d + "server.key",
                                      "-out",          d + "server.csr"};
  ca.insert(ca.end(), key.begin(), key.end());
  request.insert(request.end(), key.begin(), key.end());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it. It names the address as a subject alternative name, which is where TLS
  // clients look for an IP address.
  std::ofstream(d + "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
  const std::vector<std::string> sign = {
      "openssl",    "x509",        "-req",           "-days",
      "1",          "-in",         d + "server.csr", "-CA",
      d + "ca.pem", "-CAkey",      d + "ca.key",     "-CAcreateserial",
      "-extfile",   d + "san.cnf", "-out",           d + "server.pem"};
  for (const auto& command : {ca, request, sign}) {
    if (run(command) != 0) throw std::runtime_error("openssl failed: run scripts/setup.sh");
  }
}

void MosquittoBroker::start(std::chrono::milliseconds timeout) {
  const std::string binary = program();
  if (binary.empty()) throw std::runtime_error("mosquitto is not installed: run scripts/setup.sh");
  int pipe_fds[2];
  // Close-on-exec keeps the original descriptors out of the broker, which gets only the copies
  // made by dup2(). The parent closes its writing end too, so the pipe reaches its end when the
  // broker exits.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
  // A broker that logs more than the test reads loses lines rather than
  // blocking.
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  const std::string conf = (dir_ / "mosquitto.conf").string();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::execl(binary.c_str(), "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out_ = pipe_fds[0];
  // Output of an earlier run may already contain the word waited for, so only text added from here
  // on counts. The search covers all of that text, so a word split between two reads is still
  // found.
  const std::size_t from = output_.size();
  const auto deadline = Clock::now() + timeout;
  // The broker says "running" once its listener is open.
  while (output_.find(" running", from) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("mosquitto did not start within the time: " + output_.substr(from));
    }
    read_output(static_cast<int>(left.count()));
  }
}

// Does at most one read, waiting up to the given time for it. Once the pipe has ended, out_ is -1
// and further calls return at once.
void MosquittoBroker::read_output(int timeout_ms) {
  if (out_ < 0) return;
  pollfd fd = {out_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
  } else {
    ::close(out_);  // the broker has ended
    out_ = -1;
  }
}

std::string MosquittoBroker::output() {
  while (out_ >= 0) {
    // Polled here as well because read_output() does not tell whether it read anything; without
    // this check the loop would spin while a live broker is silent.
    pollfd fd = {out_, POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) break;
    read_output(0);
  }
  return output_;
}

void MosquittoBroker::freeze() {
  // A stopped broker keeps its sockets open but answers nothing, so clients meet silence instead
  // of a closed connection. The check matters because kill() with -1 would signal every process it
  // may reach.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void MosquittoBroker::end(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // Read after the broker has been reaped, when its last lines are already in the pipe. The pipe
  // must be closed before another start(), which overwrites out_.
  output();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

}  // namespace drelk_test
