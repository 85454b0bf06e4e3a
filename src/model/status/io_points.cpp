/*
 * Implements the IO points. Input points either read and write State through their kind's rule or
 * keep a plain flag. Output points map State to the words Active and NotActive. IOList hands its
 * owner's Inputs and Outputs elements to its two point lists, and fan speeds get a simple Index
 * and Rpm table.
 */
#include "model/status/io_points.h"

#include <cstring>

namespace VpSts {

namespace {

// "Active" is 0; any other text, "active" included, is 1.
struct OutputState {
    bool read(const char* text, int& value) const {
        value = std::strcmp(text, "Active") == 0 ? 0 : 1;
        return true;
    }
    // Any nonzero value is written "NotActive", so "active", read as 1, writes back as
    // "NotActive".
    bool write(int value, std::string& out) const {
        out += value == 0 ? "Active" : "NotActive";
        return true;
    }
};

}  // namespace

const xmlmodel::FieldTable<BaseInputType> BaseInputType::kFields{
    xmlmodel::field("Index", &BaseInputType::Index, xmlmodel::Decimal{}),
    xmlmodel::field("Label", &BaseInputType::Label, xmlmodel::Text{}),
};

int BaseInputType::Parse(xmlNode* node) {
    BasicElement::Parse(node);
    // State children are applied in turn, so when several match the last one wins. Text matching
    // neither rule text leaves State unchanged. Without a rule, any text but "0" sets the flag,
    // "false" included. For example, with kDoorRule "Open" gives 2 and "Closed" gives 1.
    for (xmlNode* child : xmlmodel::elements(node, "State")) {
        const char* text = xmlmodel::value_text(child);
        if (!text) continue;
        if (const InputStateRule* rule = kind_->rule) {
            if (std::strcmp(text, rule->match_text) == 0) State = rule->match_value;
            if (std::strcmp(text, rule->other_text) == 0) State = rule->other_value;
        } else {
            Set(std::strcmp(text, "0") != 0);
        }
    }
    return 0;
}

int BaseInputType::Write(xmlNode* node) const {
    BasicElement::Write(node);
    // State is written only for kinds with both a rule and a type name, so the fan-status-relay
    // and abstract-heater bases write none. With kActiveOnZero, State 1 writes "NotActive" and any
    // other value writes "Active".
    if (const InputStateRule* rule = kind_->rule; rule && kind_->type_name)
        xmlmodel::add_text(node, "State",
                           State == rule->match_value ? rule->match_text : rule->other_text);
    if (kind_->type_name) xmlmodel::set_type(node, kind_->type_name);
    return 0;
}

void BaseInputType::Set(bool value) {
    if (const InputStateRule* rule = kind_->rule)
        State = value ? rule->set_true : rule->set_false;
    else
        Flag = value;
}

bool BaseInputType::Get() { return kind_->rule ? State == kind_->rule->set_true : Flag; }

const char* BaseInputType::GetNodeName() const {
    return kind_->type_name ? kind_->type_name : "BaseInputType";
}

const xmlmodel::FieldTable<BaseOutputType> BaseOutputType::kFields{
    xmlmodel::field("Index", &BaseOutputType::Index, xmlmodel::Decimal{}),
    xmlmodel::field("Label", &BaseOutputType::Label, xmlmodel::Text{}),
    xmlmodel::field("State", &BaseOutputType::State, OutputState{}),
};

int BaseOutputType::Write(xmlNode* node) const {
    BasicElement::Write(node);
    // GetNodeName is virtual, so each OutputPoint writes its own kind name as the type.
    xmlmodel::set_type(node, GetNodeName());
    return 0;
}

void IOList::ParsePoints(xmlNode* owner) {
    for (xmlNode* list : xmlmodel::elements(owner, kInputsName)) Inputs.Parse(list);
    for (xmlNode* list : xmlmodel::elements(owner, kOutputsName)) Outputs.Parse(list);
}

void IOList::WritePoints(xmlNode* owner) const {
    Inputs.Write(owner);
    Outputs.Write(owner);
}

const xmlmodel::FieldTable<FanRpm> FanRpm::kFields{
    xmlmodel::field("Index", &FanRpm::Index, xmlmodel::Decimal{}),
    xmlmodel::field("Rpm", &FanRpm::Rpm, xmlmodel::Decimal{}),
};

}  // namespace VpSts
