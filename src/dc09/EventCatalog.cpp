#include "EventCatalog.h"

#include <QStringList>

namespace vorlen::dc09 {

namespace {

// A family of SIA codes: one letter and what it is about; the second letter says what happened
// to it.
struct SiaFamily
{
    char letter;
    const char* name;
    bool alarm;
};

constexpr SiaFamily siaFamilies[] = {
    {'P', "Pânico", true},
    {'H', "Assalto ou coação", true},
    {'M', "Emergência médica", true},
    {'Q', "Emergência", true},
    {'F', "Incêndio", true},
    {'K', "Calor", true},
    {'S', "Sprinkler", true},
    {'B', "Intrusão", false},
    {'G', "Gás", false},
    {'W', "Vazamento de água", false},
    {'T', "Violação", false},
    {'Z', "Congelamento", false},
    {'U', "Zona sem tipo", false},
};

// What happened to a family's subject, by the code's second letter.
struct SiaCondition
{
    char letter;
    const char* prefix; // in front of the family's name; "" for the alarm itself
};

constexpr SiaCondition siaConditions[] = {
    {'A', ""},
    {'H', "Restauração: "},
    {'R', "Restauração: "},
    {'T', "Problema: "},
    {'J', "Fim do problema: "},
    {'B', "Anulação: "},
    {'U', "Fim da anulação: "},
    {'S', "Supervisão: "},
};

struct SiaCodeMeaning
{
    const char* code;
    const char* description;
    Address address;
};

constexpr SiaCodeMeaning siaCodes[] = {
    {"OP", "Abertura (desarmado)", Address::User},
    {"CL", "Fechamento (armado)", Address::User},
    {"OG", "Abertura de área", Address::Area},
    {"CG", "Fechamento de área", Address::Area},
    {"OA", "Abertura automática", Address::Area},
    {"CA", "Fechamento automático", Address::Area},
    {"CF", "Fechamento forçado", Address::User},
    {"CR", "Fechamento recente", Address::User},
    {"CI", "Falha ao fechar", Address::Area},
    {"BC", "Alarme de intrusão cancelado", Address::User},
    {"RP", "Teste periódico", Address::None},
    {"RX", "Teste manual", Address::User},
    {"RR", "Painel ligado", Address::None},
    {"AT", "Falta de energia elétrica", Address::None},
    {"AR", "Energia elétrica restaurada", Address::None},
    {"YT", "Problema na bateria do sistema", Address::None},
    {"YR", "Bateria do sistema restaurada", Address::None},
    {"XT", "Bateria do transmissor fraca", Address::Zone},
    {"XR", "Bateria do transmissor restaurada", Address::Zone},
    {"YS", "Problema de comunicação", Address::None},
    {"YK", "Comunicação restaurada", Address::None},
    {"YC", "Falha de comunicação", Address::None},
    {"LT", "Problema na linha telefônica", Address::None},
    {"LR", "Linha telefônica restaurada", Address::None},
    {"JA", "Violação de código de usuário", Address::Zone},
};

// A Contact ID event code and what it is; the qualifier says whether it begins or ends.
struct ContactIdMeaning
{
    const char* event;
    const char* description;
};

constexpr ContactIdMeaning contactIds[] = {
    {"100", "Emergência médica"},
    {"101", "Emergência pessoal"},
    {"102", "Falha em dar sinal de presença"},
    {"110", "Incêndio"},
    {"111", "Fumaça"},
    {"112", "Combustão"},
    {"113", "Fluxo de água (sprinkler)"},
    {"114", "Calor"},
    {"115", "Acionador manual de incêndio"},
    {"116", "Fumaça em duto"},
    {"117", "Chama"},
    {"118", "Pré-alarme de incêndio"},
    {"120", "Pânico"},
    {"121", "Coação"},
    {"122", "Pânico silencioso"},
    {"123", "Pânico audível"},
    {"124", "Coação: acesso concedido"},
    {"125", "Coação: saída concedida"},
    {"130", "Intrusão"},
    {"131", "Intrusão perimetral"},
    {"132", "Intrusão interna"},
    {"133", "Intrusão em zona 24 horas"},
    {"134", "Intrusão em zona de entrada e saída"},
    {"135", "Intrusão em zona dia e noite"},
    {"136", "Intrusão externa"},
    {"137", "Violação (tamper)"},
    {"138", "Pré-alarme de intrusão"},
    {"140", "Alarme geral"},
    {"143", "Falha de módulo de expansão"},
    {"144", "Violação de sensor"},
    {"145", "Violação de módulo de expansão"},
    {"150", "Alarme 24 horas"},
    {"151", "Gás"},
    {"154", "Vazamento de água"},
    {"158", "Temperatura alta"},
    {"159", "Temperatura baixa"},
    {"300", "Problema no sistema"},
    {"301", "Falta de energia elétrica"},
    {"302", "Bateria do sistema fraca"},
    {"305", "Reinício do sistema"},
    {"309", "Falha no teste da bateria"},
    {"350", "Problema de comunicação"},
    {"354", "Falha ao comunicar evento"},
    {"370", "Problema no laço de proteção"},
    {"373", "Problema no laço de incêndio"},
    {"380", "Problema no sensor"},
    {"383", "Violação do sensor"},
    {"384", "Bateria fraca de sensor sem fio"},
    {"570", "Zona anulada"},
    {"601", "Teste manual"},
    {"602", "Teste periódico"},
};

// Openings and closings: the qualifier 1 opens (disarms), 3 closes (arms); the number is a user.
struct OpenClose
{
    const char* event;
    const char* opening;
    const char* closing;
};

constexpr OpenClose openCloses[] = {
    {"400", "Abertura (desarmado)", "Fechamento (armado)"},
    {"401", "Abertura (desarmado) pelo usuário", "Fechamento (armado) pelo usuário"},
    {"402", "Abertura de grupo", "Fechamento de grupo"},
    {"403", "Abertura automática", "Fechamento automático"},
    {"406", "Cancelamento pelo usuário", "Cancelamento pelo usuário"},
    {"407", "Abertura remota", "Fechamento remoto"},
    {"408", "Abertura rápida", "Fechamento rápido (armado)"},
    {"409", "Abertura por chave", "Fechamento por chave"},
};

// The Contact ID codes whose number is a user's, not a zone's.
bool isUserNumber(QByteArrayView event)
{
    static const QStringList users = {QStringLiteral("121"), QStringLiteral("441"),
                                      QStringLiteral("442")};
    return event.startsWith("40") || event.startsWith("45") ||
           (event.startsWith("46") && event != "460") || users.contains(QLatin1String(event));
}

// The groups of Contact ID codes that are alarms at the desk, with the name of an unknown one.
const char* alarmGroup(QByteArrayView event)
{
    if (event.startsWith("10"))
        return "Emergência médica";
    if (event.startsWith("11"))
        return "Incêndio";
    if (event.startsWith("12"))
        return "Pânico";
    return nullptr;
}

// How receivers write a Contact ID code: E120 a new event, R120 its restore, P120 still present.
char qualifierLetter(char qualifier)
{
    switch (qualifier) {
    case '1':
        return 'E';
    case '3':
        return 'R';
    case '6':
        return 'P';
    default:
        return qualifier;
    }
}

Event siaEvent(const SiaCode& code, const QByteArray& account)
{
    Event event;
    event.code = "SIA " + code.code;
    event.account = account;
    event.address = code.address;
    event.text = code.text;
    event.addressKind = Address::Zone;
    event.description = QStringLiteral("Código desconhecido");
    for (const SiaCodeMeaning& meaning : siaCodes)
        if (code.code == meaning.code) {
            event.knownCode = true;
            event.description = QString::fromUtf8(meaning.description);
            event.addressKind = meaning.address;
        }
    for (const SiaFamily& family : siaFamilies) {
        if (code.code[0] != family.letter)
            continue;
        for (const SiaCondition& condition : siaConditions)
            if (code.code[1] == condition.letter) {
                event.knownCode = true;
                event.alarm = family.alarm && condition.letter == 'A';
                event.description =
                    QString::fromUtf8(condition.prefix) + QString::fromUtf8(family.name);
            }
    }
    // A code without a number of its own concerns the user that "id" named, if any.
    if (code.address.isEmpty() && !code.user.isEmpty()) {
        event.addressKind = Address::User;
        event.address = code.user;
    }
    if (event.address.isEmpty())
        event.addressKind = Address::None;
    return event;
}

void describeContactId(const ContactId& id, Event& event)
{
    for (const OpenClose& entry : openCloses)
        if (id.event == entry.event) {
            event.knownCode = true;
            event.description =
                QString::fromUtf8(id.qualifier == '3' ? entry.closing : entry.opening);
            return;
        }
    const char* group = alarmGroup(id.event);
    QString description = QString::fromUtf8(group ? group : "Código desconhecido");
    for (const ContactIdMeaning& meaning : contactIds)
        if (id.event == meaning.event) {
            event.knownCode = true;
            description = QString::fromUtf8(meaning.description);
        }
    if (id.qualifier == '3')
        description = QStringLiteral("Restauração: ") + description;
    else if (id.qualifier == '6')
        description += QStringLiteral(" (ainda presente)");
    else if (id.qualifier != '1')
        event.knownCode = false;
    event.description = description;
    // Every event of the alarms' groups but a restore: a new one, one still present, and one
    // whose qualifier no panel should send, rather than a panic unshown.
    event.alarm = group && id.qualifier != '3';
}

} // namespace

std::vector<Event> SiaEvents(const SiaData& data, const QByteArray& account)
{
    const QByteArray& concerned = data.account.isEmpty() ? account : data.account;
    std::vector<Event> events;
    if (data.isTextMessage) {
        Event message;
        message.knownCode = true;
        message.code = "SIA A";
        message.description = QStringLiteral("Mensagem do painel");
        message.account = concerned;
        message.text = data.textMessage;
        events.push_back(message);
        return events;
    }
    for (const SiaCode& code : data.codes)
        events.push_back(siaEvent(code, concerned));
    return events;
}

Event ContactIdEvent(const ContactId& id, const QByteArray& account)
{
    Event event;
    event.account = id.account.isEmpty() ? account : id.account;
    event.code = "CID " + QByteArray(1, qualifierLetter(id.qualifier)) + id.event;
    event.address = id.number;
    event.addressKind = isUserNumber(id.event) ? Address::User : Address::Zone;
    describeContactId(id, event);
    return event;
}

} // namespace vorlen::dc09
