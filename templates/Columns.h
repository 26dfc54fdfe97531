#pragma once

// The columns of the template table; LineItems and the request lines use the same numbers.
namespace columns {

inline constexpr int kMarker = 0; // exactly "#": the template is disabled
inline constexpr int kDescription = 1;
inline constexpr int kRecipients = 2;
inline constexpr int kSubject = 3;
inline constexpr int kText = 4;
inline constexpr int kKey = 5;

} // namespace columns
