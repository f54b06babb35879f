// The simulated card's activities: what the card holds is the days planned for it, in both
// applications, and the days look like a driver's.

#include "tools/vcard/ActivityPlan.h"
#include "cardmodel/DriverActivity.h"
#include "tools/vcard/CardGenerator.h"

#include <gtest/gtest.h>

#include <string>

using namespace vcard;

TEST(ActivityPlan, TheCardHoldsThePlannedDaysInBothApplications)
{
    for (const std::uint64_t seed : {1u, 7u, 42u}) {
        GeneratorOptions options;
        options.seed = seed;
        options.generation = 2;
        const CardImage image = generateCard(options);
        for (const int application : {1, 2}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " application " + std::to_string(application));
            const Bytes *file = application == 1 ? image.file(0x0504) : image.secondGenerationFile(0x0504);
            ASSERT_NE(file, nullptr);
            const std::vector<PlannedDay> planned = plannedActivity(options, application);
            ASSERT_GE(planned.size(), 28u);
            const DriverActivity decoded = decodeDriverActivity(*file);
            EXPECT_EQ(decoded.problem, "");
            ASSERT_EQ(decoded.days.size(), planned.size());
            for (std::size_t i = 0; i < planned.size(); ++i) {
                const PlannedDay &plan = planned[planned.size() - 1 - i];
                const ActivityDay &day = decoded.days[i];
                EXPECT_EQ(day.date, plan.date);
                EXPECT_EQ(day.distance, plan.distance);
                ASSERT_EQ(day.changes.size(), plan.changes.size());
                for (std::size_t c = 0; c < plan.changes.size(); ++c) {
                    EXPECT_EQ(day.changes[c].minute, plan.changes[c].minute);
                    EXPECT_EQ(static_cast<int>(day.changes[c].activity), plan.changes[c].activity);
                    EXPECT_EQ(day.changes[c].cardInserted, plan.changes[c].cardInserted);
                }
                // A driver's day: some driving and work, a rest of at least 9 hours. Today's ends at
                // the card's clock.
                if (i == 0)
                    continue;
                const ActivityTotals totals = activityTotals(day);
                EXPECT_GT(totals.driving, 0);
                EXPECT_GT(totals.work, 0);
                EXPECT_GE(totals.breakRest, 9 * 60);
            }
            // The second application's records run on across the buffer's end.
            if (application == 2) {
                const std::size_t oldest = std::size_t{(*file)[0]} << 8 | (*file)[1];
                const std::size_t newest = std::size_t{(*file)[2]} << 8 | (*file)[3];
                EXPECT_LT(newest, oldest);
            }
        }
    }
}
