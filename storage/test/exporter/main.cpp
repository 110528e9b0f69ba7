// s3-smoke-exporter: probes the stores its configuration names, one whole cycle per
// GET /probe?target=NAME, for Prometheus to schedule, shard and pair.
//
//   s3-smoke-exporter --config FILE [--listen ADDR:PORT]
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "storage/test/exporter/config_file.h"
#include "storage/test/exporter/exporter.h"
#include "storage/test/exporter/http_server.h"
#include "storage/test/exporter/listen_address.h"
#include "storage/test/exporter/process_metrics.h"
#include "storage/test/output.h"

namespace {

constexpr std::string_view kUsage = "usage: s3-smoke-exporter --config FILE [--listen ADDR:PORT]\n";

struct Arguments {
  std::string config;
  std::string listen = std::string(exporter::kDefaultListen);
};

bool parseArguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    if (flag == "--config") {
      arguments.config = argv[++i];
    } else if (flag == "--listen") {
      arguments.listen = argv[++i];
    } else {
      return false;
    }
  }
  return !arguments.config.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const smoke::Output errors(STDERR_FILENO);
  auto log = [&](std::string_view line) {
    errors.write("s3-smoke-exporter: " + std::string(line) + "\n");
  };
  Arguments arguments;
  if (!parseArguments(argc, argv, arguments)) {
    errors.write(kUsage);
    return 2;
  }
  const objectstore::Result<exporter::ListenAddress> address =
      exporter::parseListenAddress(arguments.listen);
  if (!address) {
    log(address.error().text());
    return 2;
  }
  const objectstore::EnvironmentLookup environment = objectstore::processEnvironment();
  auto loaded = exporter::loadConfig(arguments.config, environment);
  if (!loaded) {
    log(exporter::oneLine(loaded.error().text()));
    return 1;
  }

  // The signals are taken by this thread alone, with sigwait; every thread started from here on
  // inherits the mask. A reader that goes away must not end the process either.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  objectstore::SteadyClock clock;
  exporter::Exporter app(loaded.value(), exporter::ExporterOptions{},
                         exporter::ExporterSeams{
                             clock,
                             [] { return std::chrono::system_clock::now(); },
                             environment,
                             log,
                             [] { return exporter::processText(exporter::readProcessFigures()); },
                         });
  auto server = exporter::HttpServer::start(
      address.value(), exporter::ServerLimits{},
      [&app](const exporter::HttpRequest& request) { return app.handle(request); });
  if (!server) {
    log("cannot listen on " + arguments.listen);
    return 1;
  }
  log("listening on " + arguments.listen + " (port " + std::to_string((*server)->port()) + ")");

  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    if (received == SIGHUP) {
      app.reload(exporter::loadConfig(arguments.config, environment));
      continue;
    }
    // SIGTERM, SIGINT: no new connections; the probes running end within their deadlines and
    // their answers go out.
    (*server)->stopAccepting();
    (*server)->waitForRequests(std::chrono::steady_clock::now() + exporter::kMaxTimeout);
    log("stopped");
    return 0;
  }
}
