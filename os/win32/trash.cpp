// The operating-system layer on Windows: the Recycle Bin, through the shell's file operation with
// undo allowed. The shell works by path, not by handle: the file is checked to be the one
// examined just before it is handed over, and what the Recycle Bin would not take (a file too
// large for it, a volume without one) is left, never deleted for good.
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "win32.h"

namespace os {

namespace {

// Hears the shell's operation: an item it would delete for good, rather than recycle, stops it.
class RecycleOnly : public IFileOperationProgressSink {
public:
    // Set only by PreDeleteItem. TrashFile checks it after the operation and answers kNoTrash,
    // because the shell was about to delete the file for good.
    bool refused = false;
    // Stays empty when the shell reports no resulting item with a file-system path; TrashFile then
    // gives back the original path instead.
    std::wstring recycled;  // the item's name in the Recycle Bin

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IFileOperationProgressSink) {
            *out = static_cast<IFileOperationProgressSink*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and nothing is freed: the sink lives on TrashFile's stack and is
    // unadvised there before the operation object is released.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // An item the shell cannot recycle (too large, no Recycle Bin on the volume) arrives without
    // TSF_DELETE_RECYCLE_IF_POSSIBLE; E_ABORT stops the operation so the file stays where it was.
    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
        if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
        refused = true;
        return E_ABORT;
    }
    // Keeps the recycled copy's path only when the delete succeeded and the shell handed over the
    // new item; the shell allocates the string, so it is freed with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT hr, IShellItem* made) override {
        LPWSTR name = nullptr;
        if (SUCCEEDED(hr) && made && SUCCEEDED(made->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
            recycled = name;
            ::CoTaskMemFree(name);
        }
        return S_OK;
    }
    // The remaining callbacks only return S_OK, letting the operation run on.
    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }
};

// The shell's objects live in an apartment of the thread's own, for the one call.
struct Apartment {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // SUCCEEDED also covers S_FALSE (already initialized in the same mode), which still needs its
    // matching CoUninitialize; RPC_E_CHANGED_MODE gets none.
    ~Apartment() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
};

// For display and the shell: "\\?\UNC\srv\share\a" becomes "\\srv\share\a", and "\\?\C:\a" becomes
// "C:\a".
std::wstring Stripped(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

// Resolves the folder's final path from its handle. If the buffer is too small, the call returns
// the needed size including the terminator, and the loop grows the buffer to fit. The result
// always ends in a backslash; failure gives an empty string.
std::string FolderPath(const Dir& dir) {
    std::vector<wchar_t> buf(1024);
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(dir.Handle(), buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            std::string path = ToUtf8(Stripped(std::wstring(buf.data(), n)));
            if (path.empty() || path.back() != '\\') path += '\\';
            return path;
        }
        buf.resize(n + 1);
    }
}

bool SameContents(const Dir& a, const char* aName, const Dir& b, const char* bName, Error* err) {
    Error e;
    HandleGuard x(OpenRelative(a.Handle(), Wide(aName), FILE_GENERIC_READ, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    HandleGuard y(OpenRelative(b.Handle(), Wide(bName), FILE_GENERIC_READ, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (err) *err = e;
    if (!x.ok() || !y.ok()) return false;
    // Compared in 64 KiB blocks: each block of x is matched by as many bytes read from y, however
    // few y yields per call.
    std::vector<char> bx(1 << 16), by(1 << 16);
    for (;;) {
        DWORD nx = 0, ny = 0;
        // A failed read of x leaves the loop and reports the system's last error.
        if (!::ReadFile(x.h, bx.data(), static_cast<DWORD>(bx.size()), &nx, nullptr)) break;
        DWORD got = 0;
        while (got < nx) {
            // A read of y that returns 0 bytes before y has caught up with x's block means y is
            // shorter.
            if (!::ReadFile(y.h, by.data() + got, nx - got, &ny, nullptr) || ny == 0) return false;
            got += ny;
        }
        if (std::char_traits<char>::compare(bx.data(), by.data(), nx) != 0) return false;
        // x is at its end: the contents match only if one more read of y also returns 0 bytes.
        if (nx == 0) {
            char extra;
            return ::ReadFile(y.h, &extra, 1, &ny, nullptr) && ny == 0;
        }
    }
    if (err) *err = LastError();
    return false;
}

// The entry is opened without following a reparse point and compared with what was examined. If
// something else now stands under the name, it answers ERROR_FILE_NOT_FOUND. The rename never
// replaces an existing target.
Error Dir::MoveIfStill(const char* name, const FileInfo& examined, const Dir& to, const char* as) const {
    Error e;
    HandleGuard h(OpenRelative(handle_, Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (!now.SameFile(examined)) return Error::System(ERROR_FILE_NOT_FOUND);
    return RenameTo(h.h, to.Handle(), Wide(as), false, testing::Call::Rename);
}

// The mode, owner and last argument are unused here.
Dir Dir::MakeChildAs(const char* name, uint32_t, Owner, uint32_t, Error* err) const {
    // Windows gives a folder made here the rights its parent hands down, as the one removed had.
    if (Error e = MakeChild(name)) {
        if (err) *err = e;
        return Dir();
    }
    return OpenChild(name, false, err);
}

bool IsTrashName(const char* name) { return std::string_view(name) == "$Recycle.Bin"; }

bool HomeTrash(FileInfo&) { return false; }

// Every folder shares one Recycle Bin, so this always succeeds; only the folder's own facts are
// recorded.
Error FindTrash(const Dir& folder, bool, Trash& out, std::string*) {
    out = Trash();
    out.where_ = "the Recycle Bin";
    folder.Info(out.info_, nullptr);
    out.open_ = true;
    return {};
}

Error TrashFile(const Dir& dir, const char* name, const FileInfo& examined, const std::string& path, const Trash&,
                std::string& trashed) {
    FileInfo now;
    Error e;
    // The name is checked once more just before it is handed over, since the shell works by path.
    if (!dir.InfoAt(name, false, now, &e)) return e;
    if (!now.SameFile(examined)) return Error::System(ERROR_FILE_NOT_FOUND);
    Apartment apartment;
    // RPC_E_CHANGED_MODE means the thread already has another apartment; the shell is still tried
    // in it.
    if (FAILED(apartment.hr) && apartment.hr != RPC_E_CHANGED_MODE) return kNoTrash;
    IFileOperation* op = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&op))) || !op)
        return kNoTrash;
    IShellItem* item = nullptr;
    RecycleOnly sink;
    HRESULT hr = ::SHCreateItemFromParsingName(ToWide(path).c_str(), nullptr, IID_PPV_ARGS(&item));
    if (SUCCEEDED(hr))
        hr = op->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT |
                                   FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = op->Advise(&sink, &cookie);
    if (SUCCEEDED(hr)) hr = op->DeleteItem(item, nullptr);
    if (SUCCEEDED(hr)) hr = op->PerformOperations();
    BOOL aborted = FALSE;
    // An operation can succeed overall yet report aborted items, for example after PreDeleteItem
    // refused.
    if (SUCCEEDED(hr)) op->GetAnyOperationsAborted(&aborted);
    if (cookie) op->Unadvise(cookie);
    if (item) item->Release();
    op->Release();
    if (sink.refused) return kNoTrash;
    // A path gone before the shell reached it maps to ERROR_FILE_NOT_FOUND; any other failure is
    // kNoTrash.
    if (FAILED(hr) || aborted) return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? Error::System(ERROR_FILE_NOT_FOUND) : kNoTrash;
    trashed = sink.recycled.empty() ? path : ToUtf8(sink.recycled);
    return {};
}

// Items are put back from the Recycle Bin by hand, so this always answers kByHand.
Error RestoreTrashed(const std::string&, const FileInfo&, const Dir&, const char*) { return kByHand; }

}  // namespace os
