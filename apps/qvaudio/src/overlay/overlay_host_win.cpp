// The overlay window on Windows: GDI+ drawing into a 32-bit DIB pushed with
// UpdateLayeredWindow, a host thread with a timer, and a window procedure
// that keeps every click away from the game's focus.
#include "overlay_host.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

// The lean Windows headers leave out what GDI+ needs of COM.
#include <objidl.h>
#include <gdiplus.h>

#include "sys.h"
#include "thread_start.h"

namespace qva {

namespace {

constexpr wchar_t kOverlayClass[] = L"QVSuiteLayered";
// GDI+'s flags for no wrapping (0x1000) and for measuring trailing spaces (0x0800), combined.
constexpr INT kNoWrapMeasureTrailingSpaces = 0x1800;
// Edge of the layout box in pixels, far beyond a panel's size so that text isn't cut. Measuring
// and drawing both use it and so lay text out alike.
constexpr float kLayoutExtent = 10000.0f;

// Identifies a cached font. The size is held in tenths, so 12.0 and 12.04 both become 120 and
// share the font that was made first.
struct FontKey {
    std::wstring family;
    std::uint32_t size10 = 0;
    std::uint8_t style = 0;
    bool operator==(const FontKey&) const = default;
};

struct FontKeyHash {
    std::size_t operator()(const FontKey& k) const noexcept {
        std::size_t h = std::hash<std::wstring>{}(k.family);
        // The style takes the low eight bits and the size sits above them, so the two don't
        // overlap before they are mixed into the family's hash.
        h ^= (static_cast<std::size_t>(k.size10) << 8 | k.style) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

std::uint32_t size_times_ten(float size) {
    const double v = static_cast<double>(size) * 10.0;
    // Written as a negation so that NaN also ends here: converting NaN or an out-of-range value to
    // an integer is undefined.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

std::wstring wide_text(std::string_view text) {
    std::wstring w = wide(text);
    // A closing NUL would otherwise be counted in the lengths handed to GDI+ and be measured and
    // drawn as a character.
    if (!w.empty() && w.back() == L'\0') w.pop_back();
    return w;
}

class OverlayPainter;

// Turns the drawing calls of draw_overlay_frame into GDI+ calls. It owns nothing: fonts, brushes
// and pens come from the painter's caches, and present makes one canvas for each redraw.
class GdiplusCanvas : public OverlayCanvas {
public:
    GdiplusCanvas(OverlayPainter& painter, Gdiplus::Graphics& g) : painter_(painter), g_(g) {}
    void fill_rect(float x, float y, float w, float h, Argb color) override;
    void fill_rects(const std::vector<OverlayStrip>& rects, Argb color) override;
    void draw_text(float x, float y, std::string_view text, const FontSpec& font, Argb color) override;
    void draw_polyline(const OverlayRing& points, Argb color, float pen_width) override;

private:
    OverlayPainter& painter_;
    Gdiplus::Graphics& g_;
};

// The drawing helpers and window state the paint callback works with; made
// once per window and used only on the overlay thread.
class OverlayPainter : public OverlaySurface {
public:
    explicit OverlayPainter(HWND hwnd) : hwnd_(hwnd) {
        // The measuring bitmap points into this object: it never moves.
        measure_bitmap_ = std::make_unique<Gdiplus::Bitmap>(1, 1, 4, PixelFormat32bppPARGB, measure_bits_);
        measure_graphics_ = std::make_unique<Gdiplus::Graphics>(measure_bitmap_.get());
        // The same hint as on the frame's graphics, so measured widths match the drawn text.
        measure_graphics_->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        // GenericTypographic returns an object that GDI+ shares, so the flags are set on a copy.
        format_.reset(Gdiplus::StringFormat::GenericTypographic()->Clone());
        format_->SetFormatFlags(kNoWrapMeasureTrailingSpaces);
    }

    // The returned font belongs to fonts_, whose entries are never removed, so the pointer holds
    // for the painter's life. Null means no face was found; that result is cached too, which
    // spares the search at each tick.
    Gdiplus::Font* font_for(const FontSpec& spec) {
        FontKey key{wide_text(spec.family), size_times_ten(spec.size), spec.style};
        if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
        ++work_.fonts_made;
        auto family = std::make_unique<Gdiplus::FontFamily>(key.family.c_str());
        INT style = spec.style;
        if (family->GetLastStatus() != Gdiplus::Ok || !family->IsAvailable()) {
            // A fallback face is always bold, so a missing face still reads
            // as a heading over the game.
            style = Gdiplus::FontStyleBold;
            family.reset();
            for (const wchar_t* name : {L"Segoe UI", L"Arial"}) {
                auto f = std::make_unique<Gdiplus::FontFamily>(name);
                if (f->GetLastStatus() == Gdiplus::Ok && f->IsAvailable()) {
                    family = std::move(f);
                    break;
                }
            }
            // The generic family is an object GDI+ owns, so a clone is taken for the unique_ptr to
            // delete.
            if (!family)
                if (const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif())
                    family.reset(generic->Clone());
            if (!family) family = any_installed_family();
        }
        if (!family) {
            // No face at all: text is left out, the panel still shows.
            fonts_.emplace(std::move(key), nullptr);
            return nullptr;
        }
        // Sizes are in pixels and raised to at least 1. The cache key keeps the size as asked for,
        // so 0.2 and 0.5 get separate entries with equal fonts.
        auto font = std::make_unique<Gdiplus::Font>(family.get(), std::max(spec.size, 1.0f), style, Gdiplus::UnitPixel);
        Gdiplus::Font* out = font.get();
        families_.push_back(std::move(family));
        fonts_.emplace(std::move(key), std::move(font));
        return out;
    }

    const Gdiplus::StringFormat* format() const { return format_.get(); }

    // A system without the usual faces (and without GDI+'s generic one)
    // still has some: a sans-serif one when there is one, else the first.
    static std::unique_ptr<Gdiplus::FontFamily> any_installed_family() {
        Gdiplus::InstalledFontCollection installed;
        const INT count = installed.GetFamilyCount();
        if (count <= 0) return nullptr;
        std::vector<Gdiplus::FontFamily> families(static_cast<std::size_t>(count));
        INT found = 0;
        installed.GetFamilies(count, families.data(), &found);
        const Gdiplus::FontFamily* pick = nullptr;
        for (INT i = 0; i < found; ++i) {
            WCHAR name[LF_FACESIZE] = {};
            families[static_cast<std::size_t>(i)].GetFamilyName(name);
            if (!pick) pick = &families[static_cast<std::size_t>(i)];
            // Takes the first name with "Sans" but without "Mono". If no name fits, the first
            // family listed stays the choice.
            if (std::wstring_view(name).find(L"Sans") != std::wstring_view::npos &&
                std::wstring_view(name).find(L"Mono") == std::wstring_view::npos) {
                pick = &families[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (!pick) return nullptr;
        // The vector frees its families on return, so the caller gets a copy.
        return std::unique_ptr<Gdiplus::FontFamily>(pick->Clone());
    }

    OverlayPainter(const OverlayPainter&) = delete;
    OverlayPainter& operator=(const OverlayPainter&) = delete;

    // Every tick lays the panel out again, but its texts rarely change:
    // each (text, font) is measured by GDI+ once and then taken from here.
    TextSize measure_text(std::string_view text, const FontSpec& spec) override {
        // Empty text still takes up a line: at size 20 it measures 0 by 24.
        if (text.empty()) return {0.0f, 1.2f * spec.size};
        // Zero bytes part the family, the size with the style, and the text. "Bob" in Arial at
        // size 12 and style 1 gives Arial, NUL, 120/1, NUL, Bob.
        std::string key;
        key.reserve(spec.family.size() + text.size() + 16);
        key.append(spec.family).append(1, '\0');
        key.append(std::to_string(size_times_ten(spec.size))).append(1, '/');
        key.append(std::to_string(spec.style)).append(1, '\0');
        key.append(text);
        if (auto it = measured_.find(key); it != measured_.end()) return it->second;
        Gdiplus::Font* font = font_for(spec);
        // This result isn't stored, which costs little because font_for remembers the missing
        // face.
        if (!font) return {0.0f, 1.2f * spec.size};
        ++work_.text_measures;
        const std::wstring w = wide_text(text);
        Gdiplus::RectF box;
        measure_graphics_->MeasureString(w.c_str(), static_cast<INT>(w.size()), font,
                                         Gdiplus::RectF(0, 0, kLayoutExtent, kLayoutExtent), format_.get(), &box);
        // Rounds up to whole pixels and keeps a minimum line height: at size 20, a box of 61.3 by
        // 22.6 becomes 62 by 24.
        const TextSize size{std::ceil(box.Width), std::max(std::ceil(box.Height), 1.2f * spec.size)};
        // Names come and go with the party: the cache is bounded by starting
        // over, which costs one measuring of the texts on the panel.
        if (measured_.size() >= kMeasuredTextsKept) measured_.clear();
        measured_.emplace(std::move(key), size);
        return size;
    }

    // The panel uses a handful of colours; their brushes and the ring's pen
    // are made once and kept with the window.
    Gdiplus::Brush* brush(Argb color) {
        // The lookup itself adds an empty slot for a new colour, which is then filled. Callers
        // borrow the pointer and must not delete it; later insertions don't move the brush.
        auto& b = brushes_[color];
        if (!b) {
            b = std::make_unique<Gdiplus::SolidBrush>(Gdiplus::Color(color));
            ++work_.brushes_made;
        }
        return b.get();
    }
    Gdiplus::Pen* pen(Argb color, float width) {
        std::uint32_t bits = 0;
        static_assert(sizeof bits == sizeof width);
        std::memcpy(&bits, &width, sizeof bits);
        // The colour fills the upper 32 bits and the exact bits of the width the lower 32, so
        // widths that differ at all get pens of their own.
        auto& p = pens_[(static_cast<std::uint64_t>(color) << 32) | bits];
        if (!p) {
            p = std::make_unique<Gdiplus::Pen>(Gdiplus::Color(color), width);
            // Pens are counted together with brushes.
            ++work_.brushes_made;
        }
        return p.get();
    }

    bool visible() const override { return visible_; }

    void set_overlay_visible(bool show) override {
        // Repeated calls with the same state do nothing, so a paint callback can call this at each
        // tick without restacking the window.
        if (show == visible_) return;
        if (show) {
            ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
            // ShowWindow alone leaves the stacking order as it was; this puts the window above
            // other top-most ones, still without activating it.
            SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        } else {
            ShowWindow(hwnd_, SW_HIDE);
        }
        visible_ = show;
    }

    unsigned dpi() override { return GetDpiForWindow(hwnd_); }

    MonitorRect foreground_monitor() override {
        // There may be no foreground window at some moments; the flag then yields the primary
        // monitor.
        HMONITOR mon = MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // The rectangle covers the whole monitor, taskbar included. Its coordinates can be
        // negative on a monitor to the left of or above the primary one.
        if (GetMonitorInfoW(mon, &info))
            return {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
        return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }

    // Redraws only when the look has changed, but pushes the bitmap to the window at each call.
    // False means that the bitmap couldn't be made; the outcome of the push itself isn't reported.
    bool present(const OverlayFrame& frame) override {
        const LONG w = std::max<LONG>(frame.width, 1);
        const LONG h = std::max<LONG>(frame.height, 1);
        if (!frame_bitmap(w, h)) return false;
        // The signature and the text size hold everything the pixels depend
        // on: the eighth-tick repaint of an unchanged panel pushes the kept
        // bitmap again.
        std::string look = frame.signature;
        look.append(1, '|').append(std::to_string(frame.metrics.base));
        if (rendered_ != look) {
            // Emptied before drawing starts, so a drawing that ends in an exception isn't taken
            // for a finished frame next time.
            rendered_.clear();
            Gdiplus::Graphics& g = *frame_graphics_;
            // The kept bitmap still holds the last frame, and areas the new one leaves bare must
            // be fully transparent.
            g.Clear(Gdiplus::Color(0, 0, 0, 0));
            GdiplusCanvas canvas(*this, g);
            draw_overlay_frame(frame, canvas);
            // GDI+ may hold drawing back; the pixels must be in the DIB before UpdateLayeredWindow
            // reads them through the device context.
            g.Flush(Gdiplus::FlushIntentionSync);
            rendered_ = std::move(look);
            ++work_.frames;
        }
        HDC screen = GetDC(nullptr);
        POINT dst{frame.x, frame.y};
        SIZE size{frame.width, frame.height};
        POINT src{0, 0};
        // Position and overall alpha are applied at the push and aren't drawn into the pixels.
        // AC_SRC_ALPHA expects premultiplied colours, which is why the bitmap is PARGB. The two
        // alphas multiply: an opaque pixel under a frame alpha of 128 shows at about half
        // strength.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, frame.alpha, AC_SRC_ALPHA};
        UpdateLayeredWindow(hwnd_, screen, &dst, &size, mem_dc_, &src, 0, &blend, ULW_ALPHA);
        ++work_.layered_updates;
        ReleaseDC(nullptr, screen);
        return true;
    }

    // The GDI handles are raw, so they are released here; the GDI+ objects go with their owners.
    ~OverlayPainter() override { drop_frame_bitmap(); }

    // Restacks the window without showing it: a hidden overlay stays hidden.
    void bring_to_top() override {
        SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }

    // Hands out the counter itself for the caller to advance; this class doesn't change it.
    // Redraws made by present are counted in work_.
    std::uint64_t& painted_frames() override { return painted_; }
    OverlayWork work() const override { return work_; }

private:
    static constexpr std::size_t kMeasuredTextsKept = 256;

    // The frame's DIB section with its GDI+ view, kept while the panel keeps
    // its size: a party that only changes who talks reuses it.
    bool frame_bitmap(LONG w, LONG h) {
        if (dib_ && dib_w_ == w && dib_h_ == h) return true;
        drop_frame_bitmap();
        // A new bitmap holds no frame, so present must draw even when the signature is unchanged.
        rendered_.clear();
        // The row length of w * 4 bytes has to fit in an INT.
        if (w > std::numeric_limits<INT>::max() / 4) return false;
        HDC screen = GetDC(nullptr);
        mem_dc_ = CreateCompatibleDC(screen);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        // A negative height puts the top row first in memory, the order GDI+ expects with the
        // positive row length used below.
        bi.bmiHeader.biHeight = -h;  // top-down
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        if (mem_dc_) dib_ = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        ReleaseDC(nullptr, screen);
        // The device context may exist without the bitmap; drop_frame_bitmap copes with such a
        // half-made state.
        if (!dib_ || !bits) {
            drop_frame_bitmap();
            return false;
        }
        ++work_.bitmaps_made;
        // The previous bitmap is kept to be selected back later, because GDI can't properly delete
        // a bitmap that is still selected.
        old_bitmap_ = SelectObject(mem_dc_, dib_);
        dib_w_ = w;
        dib_h_ = h;
        // This is a view of the DIB's own memory, not a copy: what GDI+ draws is what mem_dc_
        // presents. A width of 300 gives rows of 1200 bytes, and 32-bit rows need no padding.
        frame_bitmap_ = std::make_unique<Gdiplus::Bitmap>(w, h, w * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
        frame_graphics_ = std::make_unique<Gdiplus::Graphics>(frame_bitmap_.get());
        frame_graphics_->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        frame_graphics_->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        frame_graphics_->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        return true;
    }

    void drop_frame_bitmap() {
        // The order matters: the graphics uses the bitmap, and the bitmap uses the DIB's memory,
        // so they go before the DIB. Handles are tested and reset, so a second call does no harm.
        frame_graphics_.reset();
        frame_bitmap_.reset();
        if (mem_dc_ && old_bitmap_) SelectObject(mem_dc_, old_bitmap_);
        if (dib_) DeleteObject(dib_);
        if (mem_dc_) DeleteDC(mem_dc_);
        mem_dc_ = nullptr;
        dib_ = nullptr;
        old_bitmap_ = nullptr;
        dib_w_ = dib_h_ = 0;
    }

    HWND hwnd_;
    // Starts false to match the window, which is created without WS_VISIBLE.
    bool visible_ = false;
    std::uint64_t painted_ = 0;
    BYTE measure_bits_[4] = {};
    // Members are destroyed in reverse order, so each graphics goes before its bitmap and the
    // fonts before their families. Keep the order when adding members.
    std::unique_ptr<Gdiplus::Bitmap> measure_bitmap_;
    std::unique_ptr<Gdiplus::Graphics> measure_graphics_;
    std::unique_ptr<Gdiplus::StringFormat> format_;
    std::vector<std::unique_ptr<Gdiplus::FontFamily>> families_;
    std::unordered_map<FontKey, std::unique_ptr<Gdiplus::Font>, FontKeyHash> fonts_;
    std::unordered_map<std::string, TextSize> measured_;
    std::unordered_map<Argb, std::unique_ptr<Gdiplus::SolidBrush>> brushes_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Gdiplus::Pen>> pens_;
    HDC mem_dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ old_bitmap_ = nullptr;
    LONG dib_w_ = 0, dib_h_ = 0;
    std::unique_ptr<Gdiplus::Bitmap> frame_bitmap_;
    std::unique_ptr<Gdiplus::Graphics> frame_graphics_;
    std::string rendered_;  // signature and text size of the frame in the kept bitmap
    OverlayWork work_;
};

void GdiplusCanvas::draw_polyline(const OverlayRing& points, Argb color, float pen_width) {
    // The ring has a fixed number of points, so a stack array serves and nothing is allocated for
    // each drawing.
    Gdiplus::PointF pts[std::tuple_size_v<OverlayRing>];
    for (std::size_t i = 0; i < points.size(); ++i) pts[i] = Gdiplus::PointF(points[i].x, points[i].y);
    // DrawLines doesn't join the last point to the first; a closed ring has to repeat its starting
    // point.
    g_.DrawLines(painter_.pen(color, pen_width), pts, static_cast<INT>(points.size()));
}

// A disc is some fifty strips: one call fills them, far cheaper under
// GDI+'s antialiasing than fifty.
void GdiplusCanvas::fill_rects(const std::vector<OverlayStrip>& rects, Argb color) {
    if (rects.empty()) return;
    std::vector<Gdiplus::RectF> r;
    r.reserve(rects.size());
    for (const auto& s : rects) r.emplace_back(s.x, s.y, s.w, s.h);
    g_.FillRectangles(painter_.brush(color), r.data(), static_cast<INT>(r.size()));
}

void GdiplusCanvas::fill_rect(float x, float y, float w, float h, Argb color) {
    g_.FillRectangle(painter_.brush(color), Gdiplus::RectF(x, y, w, h));
}

void GdiplusCanvas::draw_text(float x, float y, std::string_view text, const FontSpec& font, Argb color) {
    // Empty text is caught first, so it doesn't cause a font to be made. Without any face the text
    // is skipped.
    Gdiplus::Font* face = text.empty() ? nullptr : painter_.font_for(font);
    if (!face) return;
    const std::wstring w = wide_text(text);
    // The point (x, y) is the top left corner of the layout box, not the baseline.
    g_.DrawString(w.c_str(), static_cast<INT>(w.size()), face,
                  Gdiplus::RectF(x, y, kLayoutExtent, kLayoutExtent), painter_.format(), painter_.brush(color));
}

// Attached to the window as its user data; lives as long as the process.
struct OverlayHost {
    OverlayHost(std::function<void(OverlaySurface&)> p, HWND hwnd) : paint(std::move(p)), painter(hwnd) {}
    std::function<void(OverlaySurface&)> paint;
    OverlayPainter painter;
};

LRESULT CALLBACK overlay_wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* host = reinterpret_cast<OverlayHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // CreateWindowExW sends messages before it returns, when no host is attached yet; those get
    // the default handling.
    if (!host) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        // The timer and the posted request both arrive through this thread's queue, so the paint
        // callback and the painter need no lock of their own.
        case WM_TIMER:
        case kOverlayPaintNowMessage:
            if (host->paint) host->paint(host->painter);
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void overlay_thread(OverlayHostArgs args) {
    // A window takes its DPI awareness from the thread that creates it, so this comes before
    // CreateWindowExW. Without it, dpi() and the monitor rectangles could be scaled values.
    SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR gdiplus_token = 0;
    // GDI+ has to be running before OverlayHost is made, as its painter creates GDI+ objects at
    // once.
    Gdiplus::GdiplusStartup(&gdiplus_token, &input, nullptr);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = overlay_wndproc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kOverlayClass;
    RegisterClassW(&wc);  // a second host finds the class already there

    const std::wstring title = wide_text(args.title);
    // Layered and transparent together let clicks through to the window below, and the tool window
    // style keeps the overlay out of the taskbar and Alt+Tab. It starts hidden at 1 by 1;
    // UpdateLayeredWindow later gives it its place and size.
    HWND hwnd = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST,
                                kOverlayClass, title.c_str(), WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!hwnd) {
        // The waiting side must hear of the failure too; window_slot keeps its value, which tells
        // the two outcomes apart.
        if (args.ready) args.ready();
        return;
    }
    auto* host = new OverlayHost(std::move(args.paint), hwnd);
    // The host is attached before the handle is published, so a paint request posted by another
    // thread finds it. Requests sent before the loop begins wait in the queue.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    if (args.window_slot) args.window_slot->store(reinterpret_cast<std::uintptr_t>(hwnd));
    if (args.ready) args.ready();
    SetTimer(hwnd, 1, args.interval_ms, nullptr);

    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error, and both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

bool spawn_overlay_host(OverlayHostArgs args) {
    // True only says that the thread started; whether the window exists is known once ready has
    // been called. The lambda is mutable so that the arguments can be moved on into the thread's
    // function.
    return start_detached_thread([args = std::move(args)]() mutable { overlay_thread(std::move(args)); });
}

}  // namespace qva
