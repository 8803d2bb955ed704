// A stand-in for the libcurl shared library, loaded by the http unit in tests
// through TIDEWIRE_LIBCURL: it reports a version and refuses one option, as
// chosen by the test, and counts the transfers it was asked to perform (it
// never performs one). It exports the entry points the http unit resolves
// and two of its own for the test: fake_curl_configure and fake_curl_performs.
// Plain declarations: the type-checking macros would rename the definitions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> refusedOption{-1};
std::atomic<unsigned> versionNumber{0x075801};
std::atomic<int> performs{0};
char versionText[32] = "7.88.1";
curl_version_info_data versionInfo{};
int handleToken = 0;

}  // namespace

extern "C" {

/// Reports `version` (packed as libcurl does) and refuses `option` (-1 for none).
void fake_curl_configure(unsigned version, long option) {
  versionNumber = version;
  refusedOption = option;
  performs = 0;
}

int fake_curl_performs() {
  return performs;
}

CURLcode curl_global_init(long) {
  return CURLE_OK;
}

curl_version_info_data* curl_version_info(CURLversion) {
  unsigned v = versionNumber;
  std::snprintf(versionText, sizeof versionText, "%u.%u.%u", v >> 16, (v >> 8) & 0xff, v & 0xff);
  versionInfo.age = CURLVERSION_NOW;
  versionInfo.version = versionText;
  versionInfo.version_num = v;
  return &versionInfo;
}

CURL* curl_easy_init() {
  return &handleToken;
}

void curl_easy_cleanup(CURL*) {}

CURLcode curl_easy_setopt(CURL*, CURLoption option, ...) {
  return static_cast<long>(option) == refusedOption ? CURLE_UNKNOWN_OPTION : CURLE_OK;
}

CURLcode curl_easy_perform(CURL*) {
  ++performs;
  return CURLE_COULDNT_CONNECT;
}

CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) {
  return CURLE_OK;
}

const char* curl_easy_strerror(CURLcode code) {
  return code == CURLE_UNKNOWN_OPTION ? "An unknown option was passed in to libcurl"
                                      : "fake failure";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto* node = static_cast<curl_slist*>(std::calloc(1, sizeof(curl_slist)));
  node->data = strdup(text);
  if (list == nullptr) return node;
  curl_slist* last = list;
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return list;
}

void curl_slist_free_all(curl_slist* list) {
  while (list != nullptr) {
    curl_slist* next = list->next;
    std::free(list->data);
    std::free(list);
    list = next;
  }
}

}  // extern "C"
