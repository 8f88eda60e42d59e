// A test double of the WebView2 runtime: a DLL that exports the loader's entry points (and the
// runtime DLL's own), implements the objects that the back end uses, completes creation through
// the calling thread's message loop, records what the host asks for, and lets a test play what a
// page would do (fake_webview2.h).
//
// Its vtables are built here from the slot numbers of the WebView2 interface facts, independently
// of the back end's declarations: a declaration with a slot out of place calls the wrong entry
// here. Every slot that the double does not implement records "UNEXPECTED <object> slot <n>" and
// fails, so that a test sees any call it did not plan for.
#include "fake_webview2.h"

#include <objbase.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- Interface IDs, from the facts table ------------------------------------------------------

constexpr GUID iid_unknown{0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID iid_environment{
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID iid_controller{
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID iid_webview{
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID iid_webview4{
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
constexpr GUID iid_webview22{
    0xdb75dfc7, 0xa857, 0x4632, {0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a}};
constexpr GUID iid_settings{
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr GUID iid_settings2{
    0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
constexpr GUID iid_settings3{
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr GUID iid_frame{
    0xf1131a5e, 0x9ba9, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
constexpr GUID iid_frame2{
    0x7a6a5834, 0xd185, 0x4dbf, {0xb6, 0x3f, 0x4a, 0x9b, 0xc4, 0x31, 0x07, 0xd4}};
constexpr GUID iid_frame7{
    0x3598cfa2, 0xd85d, 0x5a9f, {0x92, 0x28, 0x4d, 0xde, 0x1f, 0x59, 0xec, 0x64}};
constexpr GUID iid_options{
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
constexpr GUID iid_message_args{
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
// Outside the facts table (SDK 1.0.1774.30), from the platform's reference.
constexpr GUID iid_message_args2{
    0x06fc7ab7, 0xc90c, 0x4297, {0x93, 0x89, 0x33, 0xca, 0x01, 0xcf, 0x6d, 0x5e}};
constexpr GUID iid_object_collection_view{
    0x0f36fd87, 0x4f69, 0x4415, {0x98, 0xda, 0x88, 0x8f, 0x89, 0xfb, 0x9a, 0x33}};
constexpr GUID iid_file{
    0xf2c19559, 0x6bc1, 0x4583, {0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec}};
// Outside the facts table, from the platform's reference: the profile (SDK 1.0.1210, 1.0.1661)
// and the context menu (SDK 1.0.1189).
constexpr GUID iid_webview11{
    0x0be78e56, 0xc193, 0x4051, {0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb}};
constexpr GUID iid_webview13{
    0xf75f09a8, 0x667e, 0x4983, {0x88, 0xd6, 0xc8, 0x77, 0x3f, 0x31, 0x5e, 0x84}};
// ICoreWebView2_19 (SDK 1.0.1823.32): the memory usage target, slots 119 get and 120 put.
constexpr GUID iid_webview19{
    0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}};
constexpr GUID iid_environment9{
    0xf06f41bf, 0x4b5a, 0x49d8, {0xb9, 0xf6, 0xfa, 0x16, 0xcd, 0x29, 0xf2, 0x74}};
constexpr GUID iid_profile{
    0x79110ad3, 0xcd5d, 0x4373, {0x8b, 0xc3, 0xc6, 0x06, 0x58, 0xf1, 0x7a, 0x5f}};
constexpr GUID iid_profile2{
    0xfa740d4b, 0x5eae, 0x4344, {0xa8, 0xad, 0x74, 0xbe, 0x31, 0x92, 0x53, 0x97}};
constexpr GUID iid_profile4{
    0x8f4ae680, 0x192e, 0x4ec8, {0x83, 0x3a, 0x21, 0xcf, 0xad, 0xae, 0xf6, 0x28}};
constexpr GUID iid_permission_setting{
    0x792b6eca, 0x5576, 0x421c, {0x91, 0x19, 0x74, 0xeb, 0xb3, 0xa4, 0xff, 0xb3}};
constexpr GUID iid_permission_collection{
    0xf5596f62, 0x3de5, 0x47b1, {0x91, 0xe8, 0xa4, 0x10, 0x4b, 0x59, 0x6b, 0x96}};
constexpr GUID iid_context_menu_item{
    0x7aed49e3, 0xa93f, 0x497a, {0x81, 0x1c, 0x74, 0x9c, 0x6b, 0x6b, 0x6c, 0x65}};
constexpr GUID iid_context_menu_items{
    0xf562a2f5, 0xc415, 0x45cf, {0xb9, 0x09, 0xd4, 0xb7, 0xc1, 0xe2, 0x76, 0xd3}};
// From the platform's reference (SDK 0.9.430).
constexpr GUID iid_process_failed_args{
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};

// --- The record -------------------------------------------------------------------------------

std::vector<std::string> g_log;
int g_unexpected = 0;
fake_config g_config{};

std::string narrow(const wchar_t* w) {
  if (!w) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

void record(std::string line) {
  g_log.push_back(std::move(line));
}

// A page message on one line of the record: its line breaks written as "\n".
std::string one_line(const wchar_t* text) {
  std::string s = narrow(text), out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

LPWSTR co_copy(const std::wstring& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) std::char_traits<wchar_t>::copy(p, s.c_str(), s.size() + 1);
  return p;
}

// --- Objects with hand-built vtables -----------------------------------------------------------

struct object;
using vtable = std::vector<void*>;

// No C++ virtual functions anywhere: the hand-built vtable pointer must be the object's first
// word. Each kind of object frees itself through `destroy`.
struct object {
  const void* const* vtbl;  // this is the COM interface pointer's target
  LONG refs = 1;
  const char* name;
  std::vector<GUID> iids;
  void (*destroy)(object*);
  // Whether a query for an interface that the double lacks goes into the record: for the objects
  // whose later interfaces carry switches and events of the runtime's own (settings,
  // notifications) that a host could use to turn something off, or to answer a permission request
  // in the runtime's place.
  bool records_refusals = false;
  object(const vtable& v, void (*d)(object*), const char* n, std::vector<GUID> i)
      : vtbl(v.data()), name(n), iids(std::move(i)), destroy(d) {}
};

template <class D>
void destroy_as(object* o) {
  delete static_cast<D*>(o);
}

template <int N>
HRESULT STDMETHODCALLTYPE unknown_slot(object* self) {
  ++g_unexpected;
  record(std::string("UNEXPECTED ") + self->name + " slot " + std::to_string(N));
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE query_interface(object* self, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  for (const GUID& g : self->iids) {
    if (IsEqualGUID(g, riid) || IsEqualGUID(iid_unknown, riid)) {
      ++self->refs;
      *out = self;
      return S_OK;
    }
  }
  *out = nullptr;
  if (self->records_refusals) {
    wchar_t text[40];
    StringFromGUID2(riid, text, 40);
    record(std::string("QueryInterface ") + self->name + " " + narrow(text) + " refused");
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE add_ref(object* self) {
  return static_cast<ULONG>(++self->refs);
}

ULONG STDMETHODCALLTYPE release(object* self) {
  LONG left = --self->refs;
  if (left == 0) self->destroy(self);
  return static_cast<ULONG>(left);
}

template <std::size_t... I>
vtable unknown_slots(std::index_sequence<I...>) {
  return vtable{reinterpret_cast<void*>(&unknown_slot<static_cast<int>(I)>)...};
}

// A vtable of `size` slots: IUnknown, then the given slots, every other one unknown.
template <std::size_t Size>
vtable make_vtable(std::initializer_list<std::pair<int, void*>> slots) {
  vtable v = unknown_slots(std::make_index_sequence<Size>{});
  v[0] = reinterpret_cast<void*>(&query_interface);
  v[1] = reinterpret_cast<void*>(&add_ref);
  v[2] = reinterpret_cast<void*>(&release);
  for (auto [index, fn] : slots) v[static_cast<std::size_t>(index)] = fn;
  return v;
}

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

// Calls of the host's objects, by slot.
IUnknown* as_unknown(void* p) {
  return static_cast<IUnknown*>(p);
}
template <class R, class... A>
R call_slot(void* com, int slot, A... args) {
  auto vt = *static_cast<void* const* const*>(com);
  return reinterpret_cast<R(STDMETHODCALLTYPE*)(void*, A...)>(vt[slot])(com, args...);
}

// Event handlers that the host added: Invoke is slot 3 of each.
struct handlers {
  std::vector<void*> list;
  void add(void* h, INT64* token) {
    as_unknown(h)->AddRef();
    list.push_back(h);
    if (token) *token = static_cast<INT64>(list.size());
  }
  // Takes the handler of `token` out; false for a token that names none.
  bool remove(INT64 token) {
    if (token < 1 || token > static_cast<INT64>(list.size())) return false;
    void*& h = list[static_cast<std::size_t>(token - 1)];
    if (!h) return false;
    as_unknown(h)->Release();
    h = nullptr;
    return true;
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (void* h : list) n += h ? 1 : 0;
    return n;
  }
  template <class... A>
  void fire(A... args) {
    auto copy = list;
    for (void* h : copy)
      if (h) call_slot<HRESULT>(h, 3, args...);
  }
  void clear() {
    for (void* h : list)
      if (h) as_unknown(h)->Release();
    list.clear();
  }
};

// --- Event arguments ---------------------------------------------------------------------------

struct navigation_args : object {
  std::wstring uri;
  BOOL cancel = FALSE;
  UINT64 id;
  static const vtable& vt();
  navigation_args(std::wstring u, UINT64 i)
      : object(vt(), &destroy_as<navigation_args>, "NavigationStartingEventArgs", {}),
        uri(std::move(u)),
        id(i) {}
};
HRESULT STDMETHODCALLTYPE nav_get_uri(navigation_args* self, LPWSTR* out) {
  *out = co_copy(self->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE nav_get_cancel(navigation_args* self, BOOL* out) {
  *out = self->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE nav_put_cancel(navigation_args* self, BOOL cancel) {
  self->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE nav_get_id(navigation_args* self, UINT64* out) {
  *out = self->id;
  return S_OK;
}
const vtable& navigation_args::vt() {
  static const vtable v = make_vtable<10>({{3, fn(&nav_get_uri)},
                                           {7, fn(&nav_get_cancel)},
                                           {8, fn(&nav_put_cancel)},
                                           {9, fn(&nav_get_id)}});
  return v;
}

struct content_args : object {
  UINT64 id;
  static const vtable& vt() {
    static const vtable v = make_vtable<5>({{3, fn(+[](content_args*, BOOL* out) -> HRESULT {
                                               *out = FALSE;
                                               return S_OK;
                                             })},
                                            {4, fn(+[](content_args* self, UINT64* out) -> HRESULT {
                                               *out = self->id;
                                               return S_OK;
                                             })}});
    return v;
  }
  explicit content_args(UINT64 i)
      : object(vt(), &destroy_as<content_args>, "ContentLoadingEventArgs", {}), id(i) {}
};

// ProcessFailed: its kind (COREWEBVIEW2_PROCESS_FAILED_KIND).
struct process_failed_args : object {
  int kind;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<4>({{3, fn(+[](process_failed_args* self, int* out) -> HRESULT {
                           *out = self->kind;
                           return S_OK;
                         })}});
    return v;
  }
  explicit process_failed_args(int k)
      : object(vt(), &destroy_as<process_failed_args>, "ProcessFailedEventArgs",
               {iid_process_failed_args}),
        kind(k) {}
};

struct completed_args : object {
  static const vtable& vt() {
    static const vtable v = make_vtable<8>({});
    return v;
  }
  completed_args()
      : object(vt(), &destroy_as<completed_args>, "NavigationCompletedEventArgs", {}) {}
};

// A File object that a page posted along with a message: its path.
struct file : object {
  std::wstring path;
  static const vtable& vt() {
    static const vtable v = make_vtable<4>({{3, fn(+[](file* self, LPWSTR* out) -> HRESULT {
                                               *out = co_copy(self->path);
                                               return S_OK;
                                             })}});
    return v;
  }
  explicit file(std::wstring p)
      : object(vt(), &destroy_as<file>, "File", {iid_file}), path(std::move(p)) {}
};

// The objects posted along with a message; entries may be null.
struct object_collection : object {
  std::vector<object*> entries;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<5>({{3, fn(+[](object_collection* self, UINT* out) -> HRESULT {
                           *out = static_cast<UINT>(self->entries.size());
                           return S_OK;
                         })},
                        {4, fn(+[](object_collection* self, UINT i, void** out) -> HRESULT {
                           if (i >= self->entries.size()) {
                             *out = nullptr;
                             return E_INVALIDARG;
                           }
                           *out = self->entries[i];
                           if (*out) add_ref(self->entries[i]);
                           return S_OK;
                         })}});
    return v;
  }
  object_collection()
      : object(vt(), &destroy_as<object_collection>, "ObjectCollectionView",
               {iid_object_collection_view}) {}
  ~object_collection() {
    for (object* o : entries)
      if (o) release(o);
  }
};

struct message_args : object {
  std::wstring source, text;
  bool is_string;
  object_collection* objects = new object_collection();
  static std::vector<GUID> interfaces() {
    std::vector<GUID> i{iid_message_args};
    if (!(g_config.flags & FAKE_NO_MESSAGE_ARGS2)) i.push_back(iid_message_args2);
    return i;
  }
  ~message_args() { release(objects); }
  static const vtable& vt() {
    static const vtable v = make_vtable<7>({{3, fn(+[](message_args* self, LPWSTR* out) -> HRESULT {
                                               *out = co_copy(self->source);
                                               return S_OK;
                                             })},
                                            {4, fn(+[](message_args* self, LPWSTR* out) -> HRESULT {
                                               *out = co_copy(self->text);
                                               return S_OK;
                                             })},
                                            {5, fn(+[](message_args* self, LPWSTR* out) -> HRESULT {
                                               if (!self->is_string) {
                                                 *out = nullptr;
                                                 return E_INVALIDARG;
                                               }
                                               *out = co_copy(self->text);
                                               return S_OK;
                                             })},
                                            {6, fn(+[](message_args* self, void** out) -> HRESULT {
                                               add_ref(self->objects);
                                               *out = self->objects;
                                               return S_OK;
                                             })}});
    return v;
  }
  message_args(std::wstring s, std::wstring t, bool str)
      : object(vt(), &destroy_as<message_args>, "WebMessageReceivedEventArgs", interfaces()),
        source(std::move(s)),
        text(std::move(t)),
        is_string(str) {}
};

struct response : object {
  int status;
  std::string reason, headers, body;
  static const vtable& vt() {
    static const vtable v = make_vtable<12>({});
    return v;
  }
  response() : object(vt(), &destroy_as<response>, "WebResourceResponse", {}) {}
};

struct request : object {
  std::wstring uri;
  static const vtable& vt() {
    static const vtable v = make_vtable<10>({{3, fn(+[](request* self, LPWSTR* out) -> HRESULT {
                                                *out = co_copy(self->uri);
                                                return S_OK;
                                              })},
                                             {5, fn(+[](request*, LPWSTR* out) -> HRESULT {
                                                *out = co_copy(L"GET");
                                                return S_OK;
                                              })}});
    return v;
  }
  explicit request(std::wstring u)
      : object(vt(), &destroy_as<request>, "WebResourceRequest", {}), uri(std::move(u)) {}
};

struct resource_args : object {
  request* req;
  response* resp = nullptr;
  int context;
  static const vtable& vt() {
    static const vtable v = make_vtable<8>({{3, fn(+[](resource_args* self, void** out) -> HRESULT {
                                               ++self->req->refs;
                                               *out = self->req;
                                               return S_OK;
                                             })},
                                            {5, fn(+[](resource_args* self, void* r) -> HRESULT {
                                               if (r) add_ref(static_cast<object*>(r));
                                               if (self->resp) release(self->resp);
                                               self->resp = static_cast<response*>(r);
                                               return S_OK;
                                             })},
                                            {7, fn(+[](resource_args* self, int* out) -> HRESULT {
                                               *out = self->context;
                                               return S_OK;
                                             })}});
    return v;
  }
  resource_args(std::wstring uri, int c)
      : object(vt(), &destroy_as<resource_args>, "WebResourceRequestedEventArgs", {}),
        req(new request(std::move(uri))),
        context(c) {}
  ~resource_args() {
    release(req);
    if (resp) release(resp);
  }
};

struct new_window_args : object {
  std::wstring uri;
  BOOL handled = FALSE;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<11>({{3, fn(+[](new_window_args* self, LPWSTR* out) -> HRESULT {
                            *out = co_copy(self->uri);
                            return S_OK;
                          })},
                         {6, fn(+[](new_window_args* self, BOOL h) -> HRESULT {
                            self->handled = h;
                            return S_OK;
                          })},
                         {7, fn(+[](new_window_args* self, BOOL* out) -> HRESULT {
                            *out = self->handled;
                            return S_OK;
                          })}});
    return v;
  }
  explicit new_window_args(std::wstring u)
      : object(vt(), &destroy_as<new_window_args>, "NewWindowRequestedEventArgs", {}),
        uri(std::move(u)) {}
};

// A page's request for a permission, with or without the user's gesture. The state starts as the
// runtime's default (0): with it the runtime asks the user; 1 allows and 2 refuses without asking.
// A query for a later interface of the arguments (one that could mark the request handled) goes
// into the record.
struct permission_args : object {
  std::wstring uri;
  int kind;
  BOOL user_initiated;
  int state = 0;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<9>({{3, fn(+[](permission_args* self, LPWSTR* out) -> HRESULT {
                           *out = co_copy(self->uri);
                           return S_OK;
                         })},
                        {4, fn(+[](permission_args* self, int* out) -> HRESULT {
                           *out = self->kind;
                           return S_OK;
                         })},
                        {5, fn(+[](permission_args* self, BOOL* out) -> HRESULT {
                           *out = self->user_initiated;
                           return S_OK;
                         })},
                        {6, fn(+[](permission_args* self, int* out) -> HRESULT {
                           *out = self->state;
                           return S_OK;
                         })},
                        {7, fn(+[](permission_args* self, int state) -> HRESULT {
                           self->state = state;
                           return S_OK;
                         })}});
    return v;
  }
  permission_args(std::wstring u, int k, bool gesture)
      : object(vt(), &destroy_as<permission_args>, "PermissionRequestedEventArgs", {}),
        uri(std::move(u)),
        kind(k),
        user_initiated(gesture ? TRUE : FALSE) {
    records_refusals = true;
  }
};

// --- Frames ------------------------------------------------------------------------------------

struct frame : object {
  int id;
  bool destroyed = false;
  handlers destroyed_handlers, navigation_handlers, content_handlers, message_handlers,
      child_handlers;
  static const vtable& vt();
  static std::vector<GUID> interfaces() {
    std::vector<GUID> i{iid_frame};
    if (!(g_config.flags & FAKE_NO_FRAME2)) i.push_back(iid_frame2);
    if (!(g_config.flags & FAKE_NO_FRAME7)) i.push_back(iid_frame7);
    return i;
  }
  explicit frame(int i) : object(vt(), &destroy_as<frame>, "Frame", interfaces()), id(i) {}
};
HRESULT STDMETHODCALLTYPE frame_add_destroyed(frame* self, void* h, INT64* token) {
  self->destroyed_handlers.add(h, token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE frame_is_destroyed(frame* self, BOOL* out) {
  *out = self->destroyed;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE frame_add_navigation(frame* self, void* h, INT64* token) {
  self->navigation_handlers.add(h, token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE frame_add_content(frame* self, void* h, INT64* token) {
  self->content_handlers.add(h, token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE frame_post_string(frame* self, LPCWSTR text) {
  record("post frame " + std::to_string(self->id) + " " + one_line(text));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE frame_add_message(frame* self, void* h, INT64* token) {
  self->message_handlers.add(h, token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE frame_add_child(frame* self, void* h, INT64* token) {
  self->child_handlers.add(h, token);
  return S_OK;
}
const vtable& frame::vt() {
  static const vtable v = make_vtable<32>({{8, fn(&frame_add_destroyed)},
                                           {10, fn(&frame_is_destroyed)},
                                           {11, fn(&frame_add_navigation)},
                                           {13, fn(&frame_add_content)},
                                           {21, fn(&frame_post_string)},
                                           {22, fn(&frame_add_message)},
                                           {30, fn(&frame_add_child)}});
  return v;
}

struct frame_created_args : object {
  frame* f;
  static const vtable& vt() {
    static const vtable v = make_vtable<4>({{3, fn(+[](frame_created_args* self, void** out) {
                                               ++self->f->refs;
                                               *out = self->f;
                                               return HRESULT{S_OK};
                                             })}});
    return v;
  }
  explicit frame_created_args(frame* fr)
      : object(vt(), &destroy_as<frame_created_args>, "FrameCreatedEventArgs", {}), f(fr) {}
};

// --- Settings, web view, controller, environment -----------------------------------------------

struct settings : object {
  static const vtable& vt();
  settings()
      : object(vt(), &destroy_as<settings>, "Settings",
               (g_config.flags & FAKE_NO_SETTINGS3)
                   ? std::vector<GUID>{iid_settings, iid_settings2}
                   : std::vector<GUID>{iid_settings, iid_settings2, iid_settings3}) {
    records_refusals = true;
  }
  std::map<int, BOOL> values;  // by the put slot
};
template <int Put, const char* Name>
HRESULT STDMETHODCALLTYPE settings_put(settings* self, BOOL value) {
  self->values[Put] = value;
  record(std::string("settings ") + Name + " " + (value ? "on" : "off"));
  return S_OK;
}
template <int Put>
HRESULT STDMETHODCALLTYPE settings_get(settings* self, BOOL* out) {
  auto it = self->values.find(Put);
  *out = it == self->values.end() ? TRUE : it->second;
  return S_OK;
}
constexpr char script_name[] = "IsScriptEnabled";
constexpr char message_name[] = "IsWebMessageEnabled";
constexpr char dialogs_name[] = "AreDefaultScriptDialogsEnabled";
constexpr char status_name[] = "IsStatusBarEnabled";
constexpr char devtools_name[] = "AreDevToolsEnabled";
constexpr char menus_name[] = "AreDefaultContextMenusEnabled";
constexpr char host_objects_name[] = "AreHostObjectsAllowed";
constexpr char zoom_name[] = "IsZoomControlEnabled";
constexpr char error_page_name[] = "IsBuiltInErrorPageEnabled";
constexpr char accelerators_name[] = "AreBrowserAcceleratorKeysEnabled";
// The put slot of each switch, by name.
const std::map<std::string, int>& setting_slots() {
  static const std::map<std::string, int> slots{
      {script_name, 4},      {message_name, 6},      {dialogs_name, 8},       {status_name, 10},
      {devtools_name, 12},   {menus_name, 14},       {host_objects_name, 16}, {zoom_name, 18},
      {error_page_name, 20}, {accelerators_name, 24}};
  return slots;
}

const vtable& settings::vt() {
  static const vtable v = make_vtable<25>({
      {3, fn(&settings_get<4>)},
      {4, fn(&settings_put<4, script_name>)},
      {5, fn(&settings_get<6>)},
      {6, fn(&settings_put<6, message_name>)},
      {7, fn(&settings_get<8>)},
      {8, fn(&settings_put<8, dialogs_name>)},
      {9, fn(&settings_get<10>)},
      {10, fn(&settings_put<10, status_name>)},
      {11, fn(&settings_get<12>)},
      {12, fn(&settings_put<12, devtools_name>)},
      {13, fn(&settings_get<14>)},
      {14, fn(&settings_put<14, menus_name>)},
      {15, fn(&settings_get<16>)},
      {16, fn(&settings_put<16, host_objects_name>)},
      {17, fn(&settings_get<18>)},
      {18, fn(&settings_put<18, zoom_name>)},
      {19, fn(&settings_get<20>)},
      {20, fn(&settings_put<20, error_page_name>)},
      {22, fn(+[](settings*, LPCWSTR ua) -> HRESULT {
         record("settings UserAgent " + narrow(ua));
         return S_OK;
       })},
      {23, fn(&settings_get<24>)},
      {24, fn(&settings_put<24, accelerators_name>)},
  });
  return v;
}

HWND g_message_window = nullptr;
constexpr UINT complete_message = WM_APP + 17;

void post_completion(void (*fn)(void*), void* data) {
  PostMessageW(g_message_window, complete_message, reinterpret_cast<WPARAM>(fn),
               reinterpret_cast<LPARAM>(data));
}

// --- The profile: stored permission answers and site data ------------------------------------

// The answers the runtime keeps, as SetPermissionState and the test left them: kind, origin as
// the runtime writes it, state (1 allow, 2 deny).
struct stored_permission {
  int kind;
  std::wstring origin;
  int state;
};
std::vector<stored_permission> g_permissions;

struct permission_setting : object {
  stored_permission p;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<6>({{3, fn(+[](permission_setting* self, int* out) -> HRESULT {
                           *out = self->p.kind;
                           return S_OK;
                         })},
                        {4, fn(+[](permission_setting* self, LPWSTR* out) -> HRESULT {
                           *out = co_copy(self->p.origin);
                           return S_OK;
                         })},
                        {5, fn(+[](permission_setting* self, int* out) -> HRESULT {
                           *out = self->p.state;
                           return S_OK;
                         })}});
    return v;
  }
  explicit permission_setting(stored_permission sp)
      : object(vt(), &destroy_as<permission_setting>, "PermissionSetting",
               {iid_permission_setting}),
        p(std::move(sp)) {}
};

struct permission_collection : object {
  std::vector<stored_permission> entries = g_permissions;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<5>({{3, fn(+[](permission_collection* self, UINT i, void** out) -> HRESULT {
                           *out = nullptr;
                           if (i >= self->entries.size()) return E_INVALIDARG;
                           *out = new permission_setting(self->entries[i]);
                           return S_OK;
                         })},
                        {4, fn(+[](permission_collection* self, UINT* out) -> HRESULT {
                           *out = static_cast<UINT>(self->entries.size());
                           return S_OK;
                         })}});
    return v;
  }
  permission_collection()
      : object(vt(), &destroy_as<permission_collection>, "PermissionSettingCollectionView",
               {iid_permission_collection}) {}
};

// A completion that comes later through the message loop, as the runtime's do: `handler`'s
// Invoke with `result` (and the permission collection for GetNonDefaultPermissionSettings).
struct profile_job {
  void* handler;
  HRESULT result;
  bool with_collection;
};

void complete_later(void* handler, HRESULT result, bool with_collection) {
  if (!handler) return;
  as_unknown(handler)->AddRef();
  post_completion(
      [](void* data) {
        auto* job = static_cast<profile_job*>(data);
        if (job->with_collection) {
          auto* view = new permission_collection();
          call_slot<HRESULT>(job->handler, 3, job->result,
                             SUCCEEDED(job->result) ? static_cast<void*>(view) : nullptr);
          release(view);
        } else {
          call_slot<HRESULT>(job->handler, 3, job->result);
        }
        as_unknown(job->handler)->Release();
        delete job;
      },
      new profile_job{handler, result, with_collection});
}

struct profile : object {
  static const vtable& vt();
  static std::vector<GUID> interfaces() {
    std::vector<GUID> i{iid_profile, iid_profile2};
    if (!(g_config.flags & FAKE_NO_PROFILE4)) i.push_back(iid_profile4);
    return i;
  }
  profile() : object(vt(), &destroy_as<profile>, "Profile", interfaces()) {
    records_refusals = true;
  }
};

const vtable& profile::vt() {
  static const vtable v = make_vtable<17>({
      {10, fn(+[](profile*, int kinds, void* handler) -> HRESULT {
         char hex[16];
         std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(kinds));
         record(std::string("ClearBrowsingData ") + hex);
         complete_later(handler, S_OK, false);
         return S_OK;
       })},
      {15, fn(+[](profile*, int kind, LPCWSTR origin, int state, void* handler) -> HRESULT {
         record("SetPermissionState " + std::to_string(kind) + " " + narrow(origin) + " " +
                std::to_string(state));
         auto same = [&](const stored_permission& p) {
           return p.kind == kind && p.origin == origin;
         };
         std::erase_if(g_permissions, same);
         if (state != 0) g_permissions.push_back({kind, origin, state});
         complete_later(handler, S_OK, false);
         return S_OK;
       })},
      {16, fn(+[](profile*, void* handler) -> HRESULT {
         record("GetNonDefaultPermissionSettings");
         complete_later(handler, S_OK, true);
         return S_OK;
       })},
  });
  return v;
}

// --- The context menu ------------------------------------------------------------------------

struct menu_item : object {
  std::wstring label;
  int kind;
  handlers selected;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<16>({{14, fn(+[](menu_item* self, void* h, INT64* token) -> HRESULT {
                            self->selected.add(h, token);
                            return S_OK;
                          })},
                         {15, fn(+[](menu_item* self, INT64 token) -> HRESULT {
                            return self->selected.remove(token) ? S_OK : E_INVALIDARG;
                          })}});
    return v;
  }
  menu_item(std::wstring l, int k)
      : object(vt(), &destroy_as<menu_item>, "ContextMenuItem", {iid_context_menu_item}),
        label(std::move(l)),
        kind(k) {}
  ~menu_item() { selected.clear(); }
};

struct menu_items : object {
  std::vector<menu_item*> items;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<7>({{3, fn(+[](menu_items* self, UINT* out) -> HRESULT {
                           *out = static_cast<UINT>(self->items.size());
                           return S_OK;
                         })},
                        {6, fn(+[](menu_items* self, UINT i, menu_item* item) -> HRESULT {
                           if (!item || i > self->items.size()) return E_INVALIDARG;
                           add_ref(item);
                           self->items.insert(self->items.begin() + i, item);
                           return S_OK;
                         })}});
    return v;
  }
  menu_items()
      : object(vt(), &destroy_as<menu_items>, "ContextMenuItemCollection",
               {iid_context_menu_items}) {}
  ~menu_items() {
    for (menu_item* i : items) release(i);
  }
};

struct context_menu_args : object {
  menu_items* items = new menu_items();
  static const vtable& vt() {
    static const vtable v =
        make_vtable<11>({{3, fn(+[](context_menu_args* self, void** out) -> HRESULT {
                            add_ref(self->items);
                            *out = self->items;
                            return S_OK;
                          })}});
    return v;
  }
  context_menu_args()
      : object(vt(), &destroy_as<context_menu_args>, "ContextMenuRequestedEventArgs", {}) {}
  ~context_menu_args() { release(items); }
};

// The items of the last context menu shown, as the host left them.
menu_items* g_last_menu = nullptr;

struct accelerator_args : object {
  int kind;
  UINT key;
  BOOL handled = FALSE;
  static const vtable& vt() {
    static const vtable v =
        make_vtable<9>({{3, fn(+[](accelerator_args* self, int* out) -> HRESULT {
                           *out = self->kind;
                           return S_OK;
                         })},
                        {4, fn(+[](accelerator_args* self, UINT* out) -> HRESULT {
                           *out = self->key;
                           return S_OK;
                         })},
                        {7, fn(+[](accelerator_args* self, BOOL* out) -> HRESULT {
                           *out = self->handled;
                           return S_OK;
                         })},
                        {8, fn(+[](accelerator_args* self, BOOL h) -> HRESULT {
                           self->handled = h;
                           return S_OK;
                         })}});
    return v;
  }
  accelerator_args(int k, UINT vk)
      : object(vt(), &destroy_as<accelerator_args>, "AcceleratorKeyPressedEventArgs", {}),
        kind(k),
        key(vk) {}
};

struct webview : object {
  settings* s = new settings();
  std::wstring source = L"about:blank";
  std::wstring title;
  handlers navigation, content, completed, frame_navigation, message, new_window, resource,
      frame_created, permission, fullscreen, process_failed, title_changed, context_menu;
  profile* prof = new profile();
  BOOL contains_fullscreen = FALSE;
  int memory_level = 0;  // COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL: normal until the host sets it
  std::map<int, frame*> frames;
  int next_frame = 1;
  UINT64 next_navigation = 1;
  static const vtable& vt();
  static std::vector<GUID> interfaces() {
    std::vector<GUID> i{iid_webview};
    if (!(g_config.flags & FAKE_NO_WEBVIEW4)) i.push_back(iid_webview4);
    if (!(g_config.flags & FAKE_NO_WEBVIEW22)) i.push_back(iid_webview22);
    i.push_back(iid_webview11);
    i.push_back(iid_webview13);
    if (!(g_config.flags & FAKE_NO_WEBVIEW19)) i.push_back(iid_webview19);
    return i;
  }
  webview() : object(vt(), &destroy_as<webview>, "CoreWebView2", interfaces()) {
    records_refusals = true;
  }
  ~webview() {
    release(s);
    release(prof);
    for (auto& [id, f] : frames) release(f);
  }
};

webview* g_webview = nullptr;
struct controller;
controller* g_controller = nullptr;

template <int Slot>
HRESULT STDMETHODCALLTYPE add_handler(webview* self, void* h, INT64* token) {
  handlers* list = nullptr;
  switch (Slot) {
    case 7:
      list = &self->navigation;
      break;
    case 9:
      list = &self->content;
      break;
    case 15:
      list = &self->completed;
      break;
    case 17:
      list = &self->frame_navigation;
      break;
    case 34:
      list = &self->message;
      break;
    case 44:
      list = &self->new_window;
      break;
    case 46:
      list = &self->title_changed;
      break;
    case 55:
      list = &self->resource;
      break;
    case 73:
      list = &self->frame_created;
      break;
    case 100:
      list = &self->context_menu;
      record("add_ContextMenuRequested");
      break;
    // Registrations of the runtime's own prompts and of fullscreen go into the record.
    case 23:
      list = &self->permission;
      record("add_PermissionRequested");
      break;
    case 52:
      list = &self->fullscreen;
      record("add_ContainsFullScreenElementChanged");
      break;
    case 25:
      list = &self->process_failed;
      record("add_ProcessFailed");
      break;
  }
  list->add(h, token);
  return S_OK;
}

template <int Slot>
HRESULT STDMETHODCALLTYPE remove_handler(webview* self, INT64 token) {
  handlers& list = Slot == 24   ? self->permission
                   : Slot == 26 ? self->process_failed
                                : self->fullscreen;
  const bool removed = list.remove(token);
  record(std::string(Slot == 24   ? "remove_PermissionRequested"
                     : Slot == 26 ? "remove_ProcessFailed"
                                  : "remove_ContainsFullScreenElementChanged") +
         (removed ? "" : " unknown token"));
  return removed ? S_OK : E_INVALIDARG;
}

// Scripts run with ExecuteScript whose completion waits for the page to answer.
std::vector<void*> g_pending_scripts;

HRESULT STDMETHODCALLTYPE webview_execute_script(webview*, LPCWSTR script, void* handler) {
  record("ExecuteScript " + narrow(script));
  if (handler) {
    as_unknown(handler)->AddRef();
    g_pending_scripts.push_back(handler);
  }
  return S_OK;
}

struct script_job {
  void* handler;
  int number;
};

HRESULT STDMETHODCALLTYPE webview_add_script(webview*, LPCWSTR script, void* handler) {
  static int scripts = 0;
  int number = ++scripts;
  std::string text = narrow(script);
  record("AddScriptToExecuteOnDocumentCreated " + std::to_string(text.size()) +
         " bytes: " + text.substr(0, text.find('\n')));
  if (handler) {
    as_unknown(handler)->AddRef();
    post_completion(
        [](void* data) {
          auto* job = static_cast<script_job*>(data);
          std::wstring id = L"script-" + std::to_wstring(job->number);
          HRESULT result = g_config.script_result;
          call_slot<HRESULT>(job->handler, 3, result, SUCCEEDED(result) ? id.c_str() : nullptr);
          as_unknown(job->handler)->Release();
          delete job;
        },
        new script_job{handler, number});
  }
  return S_OK;
}

const vtable& webview::vt() {
  static const vtable v = make_vtable<125>({
      {3, fn(+[](webview* self, void** out) -> HRESULT {
         ++self->s->refs;
         *out = self->s;
         return S_OK;
       })},
      {4, fn(+[](webview* self, LPWSTR* out) -> HRESULT {
         *out = co_copy(self->source);
         return S_OK;
       })},
      {5, fn(+[](webview*, LPCWSTR uri) -> HRESULT {
         record("Navigate " + narrow(uri));
         return S_OK;
       })},
      {7, fn(&add_handler<7>)},
      {9, fn(&add_handler<9>)},
      {15, fn(&add_handler<15>)},
      {17, fn(&add_handler<17>)},
      {23, fn(&add_handler<23>)},
      {24, fn(&remove_handler<24>)},
      {25, fn(&add_handler<25>)},
      {26, fn(&remove_handler<26>)},
      {27, fn(&webview_add_script)},
      {29, fn(&webview_execute_script)},
      {33, fn(+[](webview*, LPCWSTR text) -> HRESULT {
         record("post top " + one_line(text));
         return S_OK;
       })},
      {34, fn(&add_handler<34>)},
      {44, fn(&add_handler<44>)},
      {46, fn(&add_handler<46>)},
      {48, fn(+[](webview* self, LPWSTR* out) -> HRESULT {
         *out = co_copy(self->title);
         return S_OK;
       })},
      {51, fn(+[](webview*) -> HRESULT {
         record("OpenDevToolsWindow");
         return S_OK;
       })},
      {52, fn(&add_handler<52>)},
      {53, fn(&remove_handler<53>)},
      {54, fn(+[](webview* self, BOOL* out) -> HRESULT {
         *out = self->contains_fullscreen;
         return S_OK;
       })},
      {55, fn(&add_handler<55>)},
      {57, fn(+[](webview*, LPCWSTR uri, int context) -> HRESULT {
         record("AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
         return S_OK;
       })},
      {73, fn(&add_handler<73>)},
      {100, fn(&add_handler<100>)},
      {105, fn(+[](webview* self, void** out) -> HRESULT {
         add_ref(self->prof);
         *out = self->prof;
         return S_OK;
       })},
      {119, fn(+[](webview* self, int* out) -> HRESULT {
         if (!out) return E_POINTER;
         *out = self->memory_level;
         return S_OK;
       })},
      {120, fn(+[](webview* self, int level) -> HRESULT {
         record("put_MemoryUsageTargetLevel " + (level == 0   ? std::string("normal")
                                                 : level == 1 ? std::string("low")
                                                              : std::to_string(level)));
         if (level != 0 && level != 1) return E_INVALIDARG;
         self->memory_level = level;
         return S_OK;
       })},
      {123, fn(+[](webview*, LPCWSTR uri, int context, unsigned kinds) -> HRESULT {
         char hex[16];
         std::snprintf(hex, sizeof hex, "%#x", kinds);
         record("AddWebResourceRequestedFilterWithRequestSourceKinds " + narrow(uri) + " " +
                std::to_string(context) + " " + hex);
         return S_OK;
       })},
  });
  return v;
}

struct controller : object {
  webview* wv = new webview();
  HWND parent;
  double zoom = 1.0;
  handlers accelerator;
  static const vtable& vt();
  explicit controller(HWND p)
      : object(vt(), &destroy_as<controller>, "Controller", {iid_controller}), parent(p) {}
  ~controller() {
    release(wv);
    accelerator.clear();
  }
};

const vtable& controller::vt() {
  static const vtable v = make_vtable<26>({
      {4, fn(+[](controller*, BOOL visible) -> HRESULT {
         record(std::string("put_IsVisible ") + (visible ? "on" : "off"));
         return S_OK;
       })},
      {6, fn(+[](controller*, RECT r) -> HRESULT {
         record("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
         return S_OK;
       })},
      {7, fn(+[](controller* self, double* out) -> HRESULT {
         *out = self->zoom;
         return S_OK;
       })},
      {8, fn(+[](controller* self, double zoom) -> HRESULT {
         char text[32];
         std::snprintf(text, sizeof text, "%g", zoom);
         record(std::string("put_ZoomFactor ") + text);
         self->zoom = zoom;
         return S_OK;
       })},
      {19, fn(+[](controller* self, void* h, INT64* token) -> HRESULT {
         self->accelerator.add(h, token);
         return S_OK;
       })},
      {20, fn(+[](controller* self, INT64 token) -> HRESULT {
         return self->accelerator.remove(token) ? S_OK : E_INVALIDARG;
       })},
      {12, fn(+[](controller*, int reason) -> HRESULT {
         record("MoveFocus " + std::to_string(reason));
         return S_OK;
       })},
      {23, fn(+[](controller*) -> HRESULT {
         record("NotifyParentWindowPositionChanged");
         return S_OK;
       })},
      {24, fn(+[](controller* self) -> HRESULT {
         record("Close");
         if (g_controller == self) g_controller = nullptr, g_webview = nullptr;
         return S_OK;
       })},
      {25, fn(+[](controller* self, void** out) -> HRESULT {
         ++self->wv->refs;
         *out = self->wv;
         return S_OK;
       })},
  });
  return v;
}

struct environment : object {
  static const vtable& vt();
  environment()
      : object(vt(), &destroy_as<environment>, "Environment", {iid_environment, iid_environment9}) {
  }
};

struct controller_job {
  void* handler;
  HWND parent;
};

const vtable& environment::vt() {
  static const vtable v = make_vtable<20>({
      {19, fn(+[](environment*, LPCWSTR label, IStream*, int kind, void** out) -> HRESULT {
         record("CreateContextMenuItem " + std::to_string(kind) + " " + narrow(label));
         *out = new menu_item(label ? label : L"", kind);
         return S_OK;
       })},
      {3, fn(+[](environment*, HWND parent, void* handler) -> HRESULT {
         record("CreateCoreWebView2Controller");
         as_unknown(handler)->AddRef();
         post_completion(
             [](void* data) {
               auto* job = static_cast<controller_job*>(data);
               HRESULT result = g_config.controller_result;
               controller* c = SUCCEEDED(result) ? new controller(job->parent) : nullptr;
               if (c) {
                 g_controller = c;
                 g_webview = c->wv;
               }
               call_slot<HRESULT>(job->handler, 3, result, static_cast<void*>(c));
               if (c) release(c);  // the host keeps its own reference
               as_unknown(job->handler)->Release();
               delete job;
             },
             new controller_job{handler, parent});
         return S_OK;
       })},
      {4, fn(+[](environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                 void** out) -> HRESULT {
         auto* r = new response();
         r->status = status;
         r->reason = narrow(reason);
         r->headers = narrow(headers);
         std::string shown;  // the headers exactly, line breaks written out
         for (char c : r->headers)
           shown += c == '\r'   ? std::string("\\r")
                    : c == '\n' ? std::string("\\n")
                                : std::string(1, c);
         record("CreateWebResourceResponse " + std::to_string(status) + " " + r->reason +
                " headers=[" + shown + "]");
         if (content) {
           LARGE_INTEGER zero{};
           content->Seek(zero, STREAM_SEEK_SET, nullptr);
           char buffer[4096];
           ULONG got = 0;
           while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
             r->body.append(buffer, got);
         }
         *out = r;
         return S_OK;
       })},
  });
  return v;
}

struct environment_job {
  void* handler;
  void* options;
};

LRESULT CALLBACK message_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == complete_message) {
    reinterpret_cast<void (*)(void*)>(wparam)(reinterpret_cast<void*>(lparam));
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void ensure_message_window() {
  if (g_message_window) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = message_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"FakeWebView2Completions";
  RegisterClassW(&wc);
  g_message_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     wc.hInstance, nullptr);
}

// The options object: read through its vtable by slot, and its reference count exercised.
void read_options(void* options) {
  if (!options) {
    record("options (none)");
    return;
  }
  ULONG up = call_slot<ULONG>(options, 1);
  ULONG up2 = call_slot<ULONG>(options, 1);
  ULONG down = call_slot<ULONG>(options, 2);
  void* same = nullptr;
  HRESULT qi_unknown = call_slot<HRESULT>(options, 0, &iid_unknown, &same);
  if (same) call_slot<ULONG>(same, 2);
  void* other = reinterpret_cast<void*>(1);
  HRESULT qi_other = call_slot<HRESULT>(options, 0, &iid_environment, &other);
  void* own = nullptr;
  HRESULT qi_own = call_slot<HRESULT>(options, 0, &iid_options, &own);
  if (own) call_slot<ULONG>(own, 2);
  LPWSTR args = nullptr, language = nullptr, target = nullptr;
  call_slot<HRESULT>(options, 3, &args);
  call_slot<HRESULT>(options, 5, &language);
  call_slot<HRESULT>(options, 7, &target);
  BOOL sso = TRUE;
  call_slot<HRESULT>(options, 9, &sso);
  record("options arguments=" + narrow(args) + " language=" + narrow(language) +
         " target=" + narrow(target) + " sso=" + (sso ? "on" : "off"));
  record("options refcount " + std::string(up2 == up + 1 && down == up ? "counts" : "broken") +
         " qi " +
         (qi_unknown == S_OK && qi_own == S_OK && qi_other == E_NOINTERFACE && !other ? "answers"
                                                                                      : "broken"));
  CoTaskMemFree(args);
  CoTaskMemFree(language);
  CoTaskMemFree(target);
}

HRESULT create_environment(const wchar_t* how, PCWSTR user_data, void* options, void* handler) {
  record(std::string("CreateEnvironment ") + narrow(how) + " user data " + narrow(user_data));
  if (!handler) return E_POINTER;
  if (FAILED(g_config.environment_call_result)) return g_config.environment_call_result;
  ensure_message_window();
  read_options(options);
  if (options) call_slot<ULONG>(options, 1);  // held until completion, as the runtime may
  as_unknown(handler)->AddRef();
  post_completion(
      [](void* data) {
        auto* job = static_cast<environment_job*>(data);
        HRESULT result = g_config.environment_result;
        environment* env = SUCCEEDED(result) ? new environment() : nullptr;
        call_slot<HRESULT>(job->handler, 3, result, static_cast<void*>(env));
        if (env) release(env);
        as_unknown(job->handler)->Release();
        if (job->options) call_slot<ULONG>(job->options, 2);
        delete job;
      },
      new environment_job{handler, options});
  return S_OK;
}

frame* find_frame(int id) {
  if (!g_webview) return nullptr;
  auto it = g_webview->frames.find(id);
  return it == g_webview->frames.end() ? nullptr : it->second;
}

int web_message(int frame_id, const wchar_t* source, const wchar_t* text, bool is_string,
                const wchar_t* const* paths, int count) {
  if (!g_webview) return -1;
  auto* args = new message_args(source, text, is_string);
  for (int i = 0; i < count; ++i)
    args->objects->entries.push_back(paths[i] ? new file(paths[i]) : nullptr);
  if (frame_id == 0) {
    g_webview->message.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  } else if (frame* f = find_frame(frame_id)) {
    f->message_handlers.fire(static_cast<void*>(f), static_cast<void*>(args));
  }
  release(args);
  return 0;
}

}  // namespace

// --- Exports: the loader's and the runtime's entry points --------------------------------------

extern "C" {

FAKE_API HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder,
                                                                         PCWSTR user_data,
                                                                         void* options,
                                                                         void* handler) {
  if (browser_folder) record("browser folder " + narrow(browser_folder));
  return create_environment(L"loader", user_data, options, handler);
}

FAKE_API HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                             LPWSTR* version) {
  *version = nullptr;
  if (g_config.flags & FAKE_NO_RUNTIME) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_copy(L"130.0.2849.80");
  return S_OK;
}

FAKE_API HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data, void* options, void* handler) {
  std::wstring how = L"runtime check=" + std::to_wstring(check_running_instance) + L" kind=" +
                     std::to_wstring(runtime_kind);
  return create_environment(how.c_str(), user_data, options, handler);
}

// --- Exports: the test's side -----------------------------------------------------------------

FAKE_API void fake_configure(const fake_config* config) {
  g_config = config ? *config : fake_config{};
  g_permissions.clear();
  if (g_last_menu) release(g_last_menu);
  g_last_menu = nullptr;
}

FAKE_API void fake_clear_log(void) {
  g_log.clear();
  g_unexpected = 0;
}

FAKE_API int fake_log(char* out, int size) {
  std::string all;
  for (const auto& line : g_log) all += line + "\n";
  if (out && size > 0) {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", all.c_str());
  }
  return static_cast<int>(all.size()) + 1;
}

FAKE_API int fake_unexpected_calls(void) {
  return g_unexpected;
}

FAKE_API int fake_navigation_starting(int frame_id, const wchar_t* uri) {
  if (!g_webview) return -1;
  auto* args = new navigation_args(uri, g_webview->next_navigation++);
  if (frame_id == 0) {
    g_webview->navigation.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  } else {
    frame* f = find_frame(frame_id);
    g_webview->frame_navigation.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
    if (f) f->navigation_handlers.fire(static_cast<void*>(f), static_cast<void*>(args));
  }
  int cancelled = args->cancel ? 1 : 0;
  release(args);
  return cancelled;
}

FAKE_API int fake_commit(int frame_id, const wchar_t* uri) {
  if (!g_webview) return -1;
  auto* args = new content_args(g_webview->next_navigation);
  if (frame_id == 0) {
    g_webview->source = uri;
    // The old document's frames are gone with it.
    for (auto& [id, f] : g_webview->frames) {
      f->destroyed = true;
      f->destroyed_handlers.fire(static_cast<void*>(f), static_cast<void*>(nullptr));
      release(f);
    }
    g_webview->frames.clear();
    g_webview->content.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  } else if (frame* f = find_frame(frame_id)) {
    f->content_handlers.fire(static_cast<void*>(f), static_cast<void*>(args));
  }
  release(args);
  return 0;
}

FAKE_API int fake_source_changed(const wchar_t* uri) {
  if (!g_webview) return -1;
  g_webview->source = uri;
  return 0;
}

FAKE_API int fake_title_changed(const wchar_t* title) {
  if (!g_webview) return -1;
  g_webview->title = title;
  g_webview->title_changed.fire(static_cast<void*>(g_webview), static_cast<void*>(nullptr));
  return static_cast<int>(g_webview->title_changed.count());
}

FAKE_API int fake_navigation_completed(void) {
  if (!g_webview) return -1;
  auto* args = new completed_args();
  g_webview->completed.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  release(args);
  return 0;
}

FAKE_API int fake_web_message(int frame_id, const wchar_t* source, const wchar_t* text,
                              int is_string) {
  return web_message(frame_id, source, text, is_string != 0, nullptr, 0);
}

FAKE_API int fake_web_message_with_files(int frame_id, const wchar_t* source, const wchar_t* text,
                                         const wchar_t* const* paths, int count) {
  return web_message(frame_id, source, text, true, paths, count);
}

FAKE_API int fake_create_frame(int parent_id) {
  if (!g_webview) return -1;
  frame* parent = parent_id ? find_frame(parent_id) : nullptr;
  if (parent_id && !parent) return -1;
  auto* f = new frame(g_webview->next_frame++);
  g_webview->frames[f->id] = f;
  auto* args = new frame_created_args(f);
  if (parent)
    parent->child_handlers.fire(static_cast<void*>(parent), static_cast<void*>(args));
  else
    g_webview->frame_created.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  release(args);
  return f->id;
}

FAKE_API int fake_destroy_frame(int frame_id) {
  frame* f = find_frame(frame_id);
  if (!f) return -1;
  f->destroyed = true;
  f->destroyed_handlers.fire(static_cast<void*>(f), static_cast<void*>(nullptr));
  g_webview->frames.erase(frame_id);
  release(f);
  return 0;
}

FAKE_API int fake_resource_request(const wchar_t* uri, int context, char* out, int size) {
  if (!g_webview) return -1;
  auto* args = new resource_args(uri, context);
  g_webview->resource.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  std::string text = "none";
  if (args->resp)
    text = std::to_string(args->resp->status) + " " + args->resp->reason + "\n" +
           args->resp->headers + "\n\n" + args->resp->body;
  release(args);
  if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
  return static_cast<int>(text.size()) + 1;
}

FAKE_API int fake_setting(const char* name) {
  if (!g_webview || !name) return -1;
  auto slot = setting_slots().find(name);
  if (slot == setting_slots().end()) return -1;
  auto value = g_webview->s->values.find(slot->second);
  return value == g_webview->s->values.end() ? -1 : (value->second ? 1 : 0);
}

FAKE_API int fake_permission_requested(const wchar_t* uri, int kind, int user_initiated) {
  if (!g_webview) return -1;
  auto* args = new permission_args(uri, kind, user_initiated != 0);
  g_webview->permission.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  const int state = args->state;
  release(args);
  return state;
}

FAKE_API int fake_fullscreen_element(int contains) {
  if (!g_webview) return -1;
  g_webview->contains_fullscreen = contains ? TRUE : FALSE;
  g_webview->fullscreen.fire(static_cast<void*>(g_webview), static_cast<void*>(nullptr));
  return static_cast<int>(g_webview->fullscreen.count());
}

FAKE_API int fake_memory_usage_target_level(void) {
  return g_webview ? g_webview->memory_level : -1;
}

FAKE_API int fake_process_failed(int kind) {
  webview* failed = g_webview;
  if (!failed) return -1;
  if (kind == 0) {
    // The browser process has gone, and with it the controller: a web view made after this is
    // a new one.
    record("browser process exited");
    g_controller = nullptr;
    g_webview = nullptr;
  }
  ++failed->refs;
  auto* args = new process_failed_args(kind);
  failed->process_failed.fire(static_cast<void*>(failed), static_cast<void*>(args));
  const int count = static_cast<int>(failed->process_failed.count());
  release(args);
  release(failed);
  return count;
}

FAKE_API int fake_page_answers(void) {
  auto pending = std::move(g_pending_scripts);
  g_pending_scripts.clear();
  for (void* handler : pending) {
    call_slot<HRESULT>(handler, 3, S_OK, L"0");
    as_unknown(handler)->Release();
  }
  return static_cast<int>(pending.size());
}

FAKE_API int fake_new_window(const wchar_t* uri) {
  if (!g_webview) return -1;
  auto* args = new new_window_args(uri);
  g_webview->new_window.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  int handled = args->handled ? 1 : 0;
  release(args);
  return handled;
}

FAKE_API int fake_accelerator_key(int kind, unsigned key) {
  if (!g_controller) return -1;
  auto* args = new accelerator_args(kind, key);
  g_controller->accelerator.fire(static_cast<void*>(g_controller), static_cast<void*>(args));
  const int count = static_cast<int>(g_controller->accelerator.count());
  release(args);
  return count;
}

FAKE_API int fake_context_menu(char* out, int size) {
  if (!g_webview) return -1;
  auto* args = new context_menu_args();
  for (const wchar_t* engine_item : {L"Back", L"Reload"})
    args->items->items.push_back(new menu_item(engine_item, 0));
  g_webview->context_menu.fire(static_cast<void*>(g_webview), static_cast<void*>(args));
  std::string labels;
  for (menu_item* i : args->items->items)
    labels += (i->kind == 3 ? "-" : narrow(i->label.c_str())) + "\n";
  if (g_last_menu) release(g_last_menu);
  g_last_menu = args->items;
  add_ref(g_last_menu);
  release(args);
  if (out && size > 0) std::snprintf(out, static_cast<std::size_t>(size), "%s", labels.c_str());
  return static_cast<int>(labels.size()) + 1;
}

FAKE_API int fake_select_context_item(const wchar_t* label) {
  if (!g_last_menu) return -1;
  for (menu_item* i : g_last_menu->items) {
    if (i->label != label) continue;
    add_ref(i);
    i->selected.fire(static_cast<void*>(i), static_cast<void*>(nullptr));
    const int count = static_cast<int>(i->selected.count());
    release(i);
    return count;
  }
  return -1;
}

FAKE_API void fake_store_permission(const wchar_t* origin, int kind, int state) {
  g_permissions.push_back({kind, origin, state});
}

}  // extern "C"
