#pragma once

namespace vesper {

/// Whether the desktop lets a paste back end send keys, as the back end last
/// saw it.
enum class KeyboardAccess {
    Granted,         ///< keys go out (back ends that need no consent always say so)
    NotAsked,        ///< the desktop's consent is asked at the first paste that needs it
    AwaitingConsent, ///< the desktop asks the user; nothing is sent until they answer
    Refused,         ///< the user refused; asked again at the next paste
    Unavailable,     ///< the back end could not get the keyboard (no portal, no answer)
};

} // namespace vesper
