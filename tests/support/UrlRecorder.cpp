/*
 * Registers itself as the handler of each scheme when built and withdraws when destroyed; in
 * between, opening such a URL through QDesktopServices only adds it to a list.
 */
#include "support/UrlRecorder.h"

#include <QDesktopServices>

UrlRecorder::UrlRecorder(const QStringList &schemes) : _schemes(schemes)
{
    // Qt calls the handler by this name, so open() must stay a slot.
    for (const QString &scheme : std::as_const(_schemes))
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const QString &scheme : std::as_const(_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

void UrlRecorder::open(const QUrl &url)
{
    _opened.append(url);
}
