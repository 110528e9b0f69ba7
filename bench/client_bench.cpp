// Warm requests through the whole client (signing, retry loop, libcurl transport) to
// bench/fake-store on loopback: what a request costs once code and connection are warm, against
// which bench/cycle's figures for a fresh process can be read. BM_RawCurlHead is libcurl alone
// (the same multi-handle loop, no signing), the floor under the client's figures.
//   build-bench/bench/client-bench
// The store runs as a child process (bench/fake-store beside this program), not in this
// process, so that its work does not share this process's CPU time.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/client_options.h"

extern char** environ;

namespace {

using namespace objectstore;

pid_t storePid = -1;

void stopStore() {
  if (storePid > 0) {
    kill(storePid, SIGTERM);
    waitpid(storePid, nullptr, 0);
  }
}

// Starts bench/fake-store beside this program; returns its endpoint.
std::string startStore() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  std::string program = dir + "/fake-store";
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {program.data(), const_cast<char*>("--bucket"), const_cast<char*>("crud-test"),
                  nullptr};
  if (posix_spawn(&storePid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::atexit(stopStore);
  char port[32] = {};
  FILE* in = fdopen(out[0], "r");
  if (in == nullptr || std::fgets(port, sizeof port, in) == nullptr) std::abort();
  std::string endpoint = "127.0.0.1:" + std::string(port, std::strlen(port) - 1);
  return endpoint;
}

struct Fixture;
Fixture& fixture();

struct Fixture {
  std::string endpoint = startStore();
  std::unique_ptr<Client> client;

  Fixture() {
    ClientOptions options;
    options.transport = makeCurlTransport(
        TransportLimits{}, [](std::string_view) -> std::optional<std::string> { return {}; });
    client = std::move(Client::create(endpoint, {"bench-user", "bench-secret"}, std::move(options)))
                 .value();
    if (!client->bucketExists("crud-test")) std::abort();  // region lookup and connection
    BytesPayload object(std::string(256, 'o'));
    if (!client->putObject("crud-test", "demo/object.txt", object, "text/plain")) std::abort();
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_RawCurlHead(benchmark::State& state) {
  const std::string url = "http://" + fixture().endpoint + "/crud-test/demo/object.txt";
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  for (auto _ : state) {
    curl_multi_add_handle(multi, easy);
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
  }
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
}

void BM_WarmHeadObject(benchmark::State& state) {
  Client& client = *fixture().client;
  for (auto _ : state) {
    if (!client.statObject("crud-test", "demo/object.txt")) state.SkipWithError("HEAD failed");
  }
}
BENCHMARK(BM_RawCurlHead)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmHeadObject)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_WarmPutObject256(benchmark::State& state) {
  Client& client = *fixture().client;
  const std::string payload(256, 'p');
  for (auto _ : state) {
    BytesPayload body(payload);
    if (!client.putObject("crud-test", "demo/put.txt", body, "text/plain"))
      state.SkipWithError("PUT failed");
  }
}
BENCHMARK(BM_WarmPutObject256)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_WarmGetObject256(benchmark::State& state) {
  Client& client = *fixture().client;
  char buffer[16 * 1024];
  for (auto _ : state) {
    auto reader = client.getObject("crud-test", "demo/object.txt");
    if (!reader) state.SkipWithError("GET refused");
    for (;;) {
      Result<std::size_t> n = (*reader)->read(buffer, sizeof buffer);
      if (!n) state.SkipWithError("GET failed");
      if (!n || *n == 0) break;
    }
    (*reader)->close();
  }
}
BENCHMARK(BM_WarmGetObject256)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
