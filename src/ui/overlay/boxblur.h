#pragma once

#include <QImage>

namespace vesper {

/// One horizontal then one vertical box-blur pass over a premultiplied ARGB32
/// image, in place. Three passes come close to a Gaussian blur.
void boxBlur(QImage &img, int radius);

} // namespace vesper
