#include "reporter/http_transport.h"

#include <curl/curl.h>

#include "reporter/constants.h"
#include "reporter/shared_library.h"

namespace reporter {

namespace {

struct Libcurl {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_easy_init) init;
  decltype(&curl_easy_setopt) setopt;
  decltype(&curl_easy_perform) perform;
  decltype(&curl_easy_getinfo) getinfo;
  decltype(&curl_easy_cleanup) cleanup;
  decltype(&curl_easy_strerror) strerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFree;
};

et::Status bindLibcurl(Symbols& bind, Libcurl& curl) {
  bind("curl_global_init", &curl.globalInit);
  bind("curl_easy_init", &curl.init);
  bind("curl_easy_setopt", &curl.setopt);
  bind("curl_easy_perform", &curl.perform);
  bind("curl_easy_getinfo", &curl.getinfo);
  bind("curl_easy_cleanup", &curl.cleanup);
  bind("curl_easy_strerror", &curl.strerror);
  bind("curl_slist_append", &curl.slistAppend);
  bind("curl_slist_free_all", &curl.slistFree);
  if (!bind.status()) return bind.status();
  if (const CURLcode code = curl.globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return et::fail(et::Error(curl.strerror(code)).within("initialize libcurl"));
  }
  return {};
}

// libcurl, loaded and initialised once for the process.
constinit LazyLibrary<Libcurl> libcurl(kHttpsLibrary, bindLibcurl);

size_t discardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace

et::Result<long> postRequest(const HttpRequest& request) {
  et::Result<const Libcurl*> loaded = libcurl.get();
  if (!loaded) return et::fail(loaded.error());
  const Libcurl& curl = **loaded;

  CURL* handle = curl.init();
  if (handle == nullptr) return et::fail("create a libcurl handle");
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) {
    curl_slist* grown = curl.slistAppend(headers, header.c_str());
    if (grown == nullptr) break;
    headers = grown;
  }
  char detail[CURL_ERROR_SIZE] = {};
  const auto& set = curl.setopt;
  set(handle, CURLOPT_URL, request.url.c_str());
  set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set(handle, CURLOPT_NOSIGNAL, 1L);  // the worker is one thread among others: no alarm()
  set(handle, CURLOPT_POST, 1L);
  set(handle, CURLOPT_POSTFIELDS, request.body.data());
  set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set(handle, CURLOPT_HTTPHEADER, headers);
  set(handle, CURLOPT_USERAGENT, request.userAgent.c_str());
  set(handle, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty proxy turns libcurl's own use of the proxy variables off; an empty list names no
  // host, so the proxy, when there is one, applies to every host.
  set(handle, CURLOPT_PROXY, request.proxy.proxy.c_str());
  set(handle, CURLOPT_NOPROXY, request.proxy.noProxy.c_str());
  set(handle, CURLOPT_WRITEFUNCTION, &discardBody);
  set(handle, CURLOPT_ERRORBUFFER, detail);

  const CURLcode code = curl.perform(handle);
  long status = 0;
  if (code == CURLE_OK) curl.getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl.cleanup(handle);
  curl.slistFree(headers);
  if (code != CURLE_OK) {
    return et::fail(
        et::Error(detail[0] != '\0' ? detail : curl.strerror(code)).within("post " + request.url));
  }
  return status;
}

}  // namespace reporter
