// Writing a finished image file: the bytes go to a temporary file beside the target that is then
// renamed over it, so the target holds either its old content or the whole image.
#pragma once

#include <QByteArray>
#include <QString>

namespace ui::graph {

// Throws rt::InOutError with the errno of the step that failed; the target is then as it was.
void WriteImageFile(const QString& path, const QByteArray& bytes);

}  // namespace ui::graph
