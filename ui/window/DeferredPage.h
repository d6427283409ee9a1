#pragma once

#include <functional>

// A page of the main window that is not seen at the first paint: built, together with the
// other such pages, on first use or right after the first paint, whichever comes first. Used
// like the page pointer it stands for.
template <typename Page> class DeferredPage
{
public:
    // `build_all` builds every deferred page of the window, this one included.
    explicit DeferredPage(std::function<void()> build_all) : _build_all(std::move(build_all)) {}

    void set(Page *page) { _page = page; }

    Page *get() const
    {
        if (!_page)
            _build_all();
        return _page;
    }
    Page *operator->() const { return get(); }
    operator Page *() const { return get(); }

private:
    const std::function<void()> _build_all;
    Page *_page = nullptr;
};
