#include "voJsonBuilder.h"

#include "Corvane.h"
#include "JsonForms.h"

nlohmann::json voJsonBuilder::GetClassStates(const Corvane& engine)
{
    json states = json::array();
    for (const Class& cls : engine.GetClasses(Corvane::Used))
        states.push_back({{"name", cls.Name}, {"state", cls.Show}});
    return states;
}
