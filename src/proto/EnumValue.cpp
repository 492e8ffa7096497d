#include "proto/EnumValue.h"

// Passes Track's rating accessors to SetEnumValue, so undeclared ratings travel as unknown
// varints.
void SetTrackRating(wireless_mobiro_brisko::Track& track, int value) {
    using wireless_mobiro_brisko::Track;
    SetEnumValue(track, Track::kRatingFieldNumber, value, wireless_mobiro_brisko::Track_Rating_IsValid,
                 &Track::set_rating, &Track::clear_rating);
}
