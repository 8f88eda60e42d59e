// The built-in origin, served from the asset store: the resource filter, and the answers to the
// requests it takes.
#include <shlwapi.h>

#include "shell/win32/wv2_web_state.hh"

namespace shell::wv2 {
namespace {

using win32::narrow;
using win32::widen;

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 500:
      return L"Internal Server Error";
    default:
      return L"";
  }
}

// The path of a built-in address ("/" for the bare origin), query and fragment kept.
std::string builtin_path(std::string_view url, std::string_view prefix) {
  if (url.size() < prefix.size()) return "/";  // "http://host" without its slash
  return "/" + std::string(url.substr(prefix.size()));
}

}  // namespace

void web_state::on_resource(com::ICoreWebView2WebResourceRequestedEventArgs* args) {
  com_ptr<com::ICoreWebView2WebResourceRequest> request;
  co_string uri;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())))
    return;
  const std::string url = narrow(uri.str());
  if (!is_builtin(url)) return;  // not ours: the engine goes on as usual
  // Navigations to the built-in origin are vetted before they start; any other request for it
  // (a fetch, an image, a worker) while the window shows a page of another origin comes from
  // that page or its frames, which may not read the built-in files.
  com::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = com::web_resource_context_all;
  args->get_ResourceContext(&context);
  asset_response r;
  if (context != com::web_resource_context_document && !is_builtin(top_url())) {
    r.status = 403;
  } else if (engine_host* serving = host()) {
    r = serving->serve(builtin_path(url, site.owner->builtin_url("")));
  } else {
    r = {500, "text/plain", {}};  // no asset store to serve from
  }

  com_ptr<IStream> stream =
      com_ptr<IStream>::adopt(SHCreateMemStream(r.body.data(), static_cast<UINT>(r.body.size())));
  if (!stream) return;
  std::wstring headers;
  if (!r.content_type.empty()) headers = L"Content-Type: " + widen(r.content_type);
  com_ptr<com::ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(env->CreateWebResourceResponse(stream.get(), r.status, reason_phrase(r.status),
                                               headers.c_str(), response.put())))
    args->put_Response(response.get());
}

// Requests of every frame and worker where the runtime can filter them (ICoreWebView2_22),
// otherwise of the documents it sees.
result<void> add_resource_handlers(web_state& state) {
  auto& webview = state.webview;
  com::EventRegistrationToken token{};
  HRESULT hr = webview->add_WebResourceRequested(
      make_handler<com::ICoreWebView2WebResourceRequestedEventHandler>(
          [weak = state.weak_from_this()](com::ICoreWebView2*,
                                          com::ICoreWebView2WebResourceRequestedEventArgs* a) {
            if (auto self = weak.lock()) self->on_resource(a);
          })
          .get(),
      &token);
  if (auto r = check_added(hr, "the resource handler"); !r) return r;
  const std::wstring filter = widen(state.site.owner->builtin_url("*"));
  if (auto webview22 = webview.query<com::ICoreWebView2_22>()) {
    hr = webview22->AddWebResourceRequestedFilterWithRequestSourceKinds(
        filter.c_str(), com::web_resource_context_all, com::request_source_kinds_all);
    state.filters_every_source = SUCCEEDED(hr);
  } else {
    hr = webview->AddWebResourceRequestedFilter(filter.c_str(), com::web_resource_context_all);
  }
  return check_added(hr, "the resource filter");
}

}  // namespace shell::wv2
