#pragma once

#include "core/services.h"

#include <QString>

namespace vesper {

/// The focused element of the desktop through AT-SPI, on the accessibility
/// bus when the session has one; otherwise there is no element. Not on the
/// insertion path: text is pasted into whatever has the focus.
class ContextDetectionService : public ContextDetectionServiceProtocol
{
public:
    /// The AT-SPI role name of a password field.
    static constexpr const char *kPasswordRole = "password text";

    /// The focused element, or none when there is no accessibility bus, no
    /// focused element, or the applications do not answer in time.
    std::optional<AccessibleElement> getActiveElement() override;
    /// True exactly when the element's role is a password field.
    bool isSecureField(const AccessibleElement &element) override;
};

} // namespace vesper
