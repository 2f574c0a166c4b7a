#include "testkit/sandbox/sandbox_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "testkit/api/api_server.h"

namespace testkit {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

Sandbox::Sandbox(std::vector<std::string> args, const fs::path& error_file)
    : args_(std::move(args)), error_file_(error_file) {
  // Everything the child needs is built before fork: it may only exec.
  std::vector<char*> argv{binary_.data()};
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int out[2];
  if (err < 0 || pipe2(out, O_CLOEXEC) != 0) {
    if (err >= 0) close(err);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(binary_.c_str(), argv.data());
    _exit(127);
  }
  close(err);
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  out_ = out[0];
}

Sandbox::~Sandbox() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

std::optional<std::string> Sandbox::line(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string l = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return l;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Sandbox::signal(int sig) { kill(pid_, sig); }

std::optional<int> Sandbox::wait(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return status;
    }
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::string Sandbox::errors() const {
  std::ifstream in(error_file_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The flags naming each port, in the order restart_sandbox reads the ports in.
constexpr const char* kPortFlags[] = {
    "--api-port",        "--messaging-port",    "--storage-port",       "--log-port",
    "--navigation-port", "--media-upload-port", "--media-download-port"};

// A start that failed: what to report, and whether a port it was given was taken meanwhile.
struct StartFailure {
  std::string what;
  bool port_taken = false;
};

std::optional<RunningSandbox> start_on(const fs::path& state, const fs::path& error_file,
                                       const std::vector<int>& ports, StartFailure& failure) {
  std::vector<std::string> args{"--state", state.string()};
  for (size_t i = 0; i < std::size(kPortFlags); ++i) {
    args.push_back(kPortFlags[i]);
    args.push_back(std::to_string(i < ports.size() ? ports[i] : 0));
  }
  RunningSandbox s;
  s.process = std::make_unique<Sandbox>(std::move(args), error_file);
  if (!s.process->started()) {
    failure = {"the sandbox could not be started", false};
    return std::nullopt;
  }
  auto api = s.process->line(kSandboxStartLimit);
  auto messaging = s.process->line(kSandboxStartLimit);
  auto storage = s.process->line(kSandboxStartLimit);
  if (!api || !messaging || !storage || !api->starts_with("api http://127.0.0.1:") ||
      !messaging->starts_with("messaging 127.0.0.1:") ||
      !storage->starts_with("storage http://127.0.0.1:")) {
    const std::string errors = s.process->errors();
    failure = {"sandbox printed " + api.value_or("nothing") + " / " +
                   messaging.value_or("nothing") + "; errors: " + errors,
               errors.find("cannot listen on") != std::string::npos};
    return std::nullopt;
  }
  s.api_base = api->substr(4);
  s.storage_base = storage->substr(8);
  s.messaging_port = static_cast<uint16_t>(std::stoi(messaging->substr(messaging->rfind(':') + 1)));
  return s;
}

// Whether nothing listens on or connects from 127.0.0.1:`port` now (bound as the sandbox binds).
bool port_free(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return free;
}

// Free ports for every flag, below the kernel's range of ports it hands out itself. A port the
// kernel gave the first start (port 0) is handed out again, to another test's listener or to any
// outgoing connection on the machine, while a restarting sandbox is stopped; ports below that
// range are only taken by a process that asks for one by its number.
std::vector<int> pick_ports() {
  int ephemeral_low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
  const int low = 10000, high = std::max(low + 1000, ephemeral_low) - 1;
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(low, high);
  std::set<int> taken;
  std::vector<int> ports;
  while (ports.size() < std::size(kPortFlags)) {
    const int port = pick(random);
    if (taken.insert(port).second && port_free(port)) ports.push_back(port);
  }
  return ports;
}

// The port of the first "http(s)://127.0.0.1:N" address in `url`, or 0.
int port_of(const std::string& url) {
  const std::string host = "127.0.0.1:";
  const size_t at = url.find(host);
  if (at == std::string::npos) return 0;
  int port = 0;
  for (size_t i = at + host.size(); i < url.size() && url[i] >= '0' && url[i] <= '9'; ++i)
    port = port * 10 + (url[i] - '0');
  return port <= 65535 ? port : 0;
}

}  // namespace

std::optional<RunningSandbox> start_sandbox(const fs::path& state, const fs::path& error_file) {
  // Another test may pick one of the same ports between the check and the sandbox's bind.
  StartFailure failure;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (auto running = start_on(state, error_file, pick_ports(), failure)) return running;
    if (!failure.port_taken) break;
  }
  ADD_FAILURE() << failure.what;
  return std::nullopt;
}

std::map<std::string, std::string> sandbox_settings(const fs::path& state) {
  std::map<std::string, std::string> settings;
  std::ifstream in(state / "sandbox.env");
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return settings;
}

bool restart_sandbox(RunningSandbox& running, const fs::path& state, const fs::path& error_file,
                     const std::function<void()>& while_stopped, int stop_signal) {
  // Every port the running one listens on, from the addresses it wrote for the app.
  std::map<std::string, std::string> env;
  {
    std::ifstream in(state / "sandbox.env");
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  const std::vector<int> ports = {port_of(running.api_base),
                                  running.messaging_port,
                                  port_of(running.storage_base),
                                  port_of(env["VELMORA_LOG_BASE"]),
                                  port_of(env["VELMORA_NAVIGATION_URL"]),
                                  port_of(env["VELMORA_MEDIA_UPLOAD_BASE"]),
                                  port_of(env["VELMORA_MEDIA_DOWNLOAD_BASE"])};
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i] == 0) {
      ADD_FAILURE() << "no port for " << kPortFlags[i] << " in " << (state / "sandbox.env");
      return false;
    }
  }
  running.process->signal(stop_signal);
  // Its stop writes the state out, which takes a while under the sanitizers on a busy machine.
  if (!running.process->wait(kSandboxStartLimit)) {
    ADD_FAILURE() << "the sandbox did not stop on signal " << stop_signal << ": "
                  << running.process->errors();
    return false;
  }
  if (while_stopped) while_stopped();
  // A port can still be held for a while by another process that asked for it by number, or by
  // the kernel's own hand-out to a connection; such holds are short, so the start is tried again.
  StartFailure failure;
  std::optional<RunningSandbox> again;
  const auto give_up = Clock::now() + kSandboxStartLimit;
  while (!(again = start_on(state, error_file, ports, failure)) && failure.port_taken &&
         Clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(500));
  }
  if (!again) {
    ADD_FAILURE() << failure.what;
    running.process.reset();
    return false;
  }
  running = std::move(*again);
  return true;
}

}  // namespace testkit
