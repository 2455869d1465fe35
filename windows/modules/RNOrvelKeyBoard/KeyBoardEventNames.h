// The script names of the keyboard module's events, one constant per event property.
#pragma once

#include <string_view>

namespace winrt::RNOrvelKeyBoard {

// Holds the event names that the script listens for, as compile-time constants that need no
// instance. The keyboard module pairs each constant with its event property of the same identifier
// and emits the text to the script, so changing a string here also changes what a listener must
// subscribe to.
struct KeyBoardEventNames {
    // The plus sign cannot be part of a C++ identifier, so for this pair the constant and its text
    // differ.
    static constexpr std::string_view Command_A_Down = "Command+A_Down";
    static constexpr std::string_view Command_A_Up = "Command+A_Up";
    static constexpr std::string_view Command_Down = "Command_Down";
    static constexpr std::string_view Command_Up = "Command_Up";
    static constexpr std::string_view Shift_Down = "Shift_Down";
    static constexpr std::string_view Shift_Up = "Shift_Up";
    static constexpr std::string_view Delete_Down = "Delete_Down";
    static constexpr std::string_view Delete_Up = "Delete_Up";
    static constexpr std::string_view Blank_Down = "Blank_Down";
    static constexpr std::string_view Blank_Up = "Blank_Up";
    static constexpr std::string_view ESC_Down = "ESC_Down";
    static constexpr std::string_view ESC_Up = "ESC_Up";
    static constexpr std::string_view Return_Down = "Return_Down";
    static constexpr std::string_view Return_Up = "Return_Up";
    // The first word is the arrow key and the second the movement: Up_Down is the up arrow
    // pressed, Down_Up the down arrow released.
    static constexpr std::string_view Up_Down = "Up_Down";
    static constexpr std::string_view Up_Up = "Up_Up";
    static constexpr std::string_view Down_Down = "Down_Down";
    static constexpr std::string_view Down_Up = "Down_Up";
    static constexpr std::string_view Left_Down = "Left_Down";
    static constexpr std::string_view Left_Up = "Left_Up";
    static constexpr std::string_view Right_Down = "Right_Down";
    static constexpr std::string_view Right_Up = "Right_Up";
};

} // namespace winrt::RNOrvelKeyBoard
