// The control service as its clients meet it: the real process, a real SQLite file in a temporary
// folder, HTTP and WebSocket on loopback.
#include "soporte/control_hijo.h"
#include "soporte/soporte.h"

#include "comun/cripto.h"
#include "comun/permiso.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

using namespace tt;
using namespace tt::prueba;
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

const std::string secreto = "secreto-compartido";

unsigned modo(const fs::path& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

// The log must hold no credential: passwords, tokens, keys and permissions.
void sinCredenciales(const std::string& registro, const std::vector<std::string>& credenciales) {
    for (auto& c : credenciales) EXPECT_EQ(registro.find(c), std::string::npos) << "en la bitácora: " << c;
}

class Control : public PorAlmacen {};
EN_CADA_ALMACEN(Control);

}  // namespace

TEST_P(Control, registroCodigoSaldoYPermisoSellado) {
    CarpetaTemporal d;
    ControlHijo control(d / "datos", secreto, {"--prueba", "--saldo-inicial", "7200", "--relay", "127.0.0.1:7935"});
    ASSERT_NE(control.puerto(), 0) << control.registro();
    const auto pu = control.puerto();

    EXPECT_EQ(post(pu, "/registro", {{"correo", "sin-arroba"}, {"clave", "Prueba#123"}}).cuerpo["error"],
              "Escribe un correo válido.");
    auto debil = post(pu, "/registro", {{"correo", "a@b.co"}, {"clave", "corta"}});
    EXPECT_EQ(debil.estado, 400);
    EXPECT_TRUE(debil.cuerpo["error"].is_string());

    auto r = post(pu, "/registro", {{"correo", "  Ana@Ejemplo.COM "}, {"clave", "Prueba#123"}});
    ASSERT_EQ(r.estado, 200) << r.crudo;
    const std::string codigo = r.cuerpo["codigo"];
    ASSERT_EQ(codigo.size(), 6u);
    EXPECT_NE(control.registro().find("ana@ejemplo.com (verificar): " + codigo), std::string::npos);
    EXPECT_EQ(post(pu, "/verificar", {{"correo", "ana@ejemplo.com"}, {"codigo", "000000" == codigo ? "111111" : "000000"}})
                  .cuerpo["error"],
              "Código incorrecto.");
    auto v = post(pu, "/verificar", {{"correo", "ana@ejemplo.com"}, {"codigo", codigo}, {"tipo", "mac"}});
    ASSERT_EQ(v.estado, 200) << v.crudo;
    EXPECT_EQ(v.cuerpo["correo"], "ana@ejemplo.com");
    const std::string sala = v.cuerpo["sala"], ficha = v.cuerpo["ficha"];
    EXPECT_EQ(ficha.size(), 64u);
    // A verified address cannot be registered again.
    EXPECT_EQ(post(pu, "/registro", {{"correo", "ana@ejemplo.com"}, {"clave", "Prueba#123"}}).estado, 409);

    auto s = post(pu, "/saldo", {{"sala", sala}, {"ficha", ficha}, {"correo", "ana@ejemplo.com"}});
    EXPECT_EQ(s.cuerpo["segundos"], 7200);
    EXPECT_EQ(s.cuerpo["servidor"], "127.0.0.1:7935");
    EXPECT_EQ(post(pu, "/saldo", {{"sala", sala}, {"ficha", std::string(64, 'a')}}).estado, 403);

    const std::string destino = "rtmp://ingesta.example/app/sk_clave_del_canal";
    auto p = post(pu, "/pase", {{"sala", sala}, {"ficha", ficha}, {"correo", "ana@ejemplo.com"},
                                {"destino", destino}, {"canal", "c1"}, {"seco", false}});
    ASSERT_EQ(p.estado, 200) << p.crudo;
    const std::string sid = p.cuerpo["sid"], pase = p.cuerpo["pase"], llave = p.cuerpo["llave"];
    EXPECT_EQ(p.cuerpo["entrada"], "127.0.0.1:7935");
    EXPECT_EQ(p.cuerpo["segundos"], 7200);
    EXPECT_EQ(llave, hmacHex(secreto, "llave|" + sid));
    auto abierto = abrirPermiso(secreto, pase);
    ASSERT_TRUE(abierto);
    EXPECT_EQ(abierto->sid, sid);
    EXPECT_EQ(abierto->sala, sala);
    EXPECT_EQ(abierto->destino, destino);
    EXPECT_EQ(abierto->segundos, 7200);
    EXPECT_FALSE(abierto->seco);
    EXPECT_GT(abierto->vence, double(std::time(nullptr)));
    EXPECT_FALSE(abrirPermiso("otro-secreto", pase));
    EXPECT_NE(post(pu, "/pase", {{"sala", sala}, {"ficha", ficha}, {"destino", destino}}).cuerpo["sid"], sid);
    EXPECT_EQ(post(pu, "/pase", {{"sala", "otra"}, {"ficha", ficha}, {"destino", destino}}).estado, 403);

    // Crash reports are taken from a signed-in app only.
    EXPECT_EQ(post(pu, "/reporte", {{"sala", sala}, {"ficha", ficha}, {"correo", "ana@ejemplo.com"}, {"tipo", "cierre"},
                                    {"nombre", "Tremolante-2026-12-09.ips"}, {"version", "1.0 (7)"}, {"texto", "pila…"}})
                  .estado,
              200);
    EXPECT_EQ(post(pu, "/reporte", {{"sala", sala}, {"ficha", "otra"}, {"texto", "x"}}).estado, 403);

    // The base: one private file, in WAL mode.
    if (almacen() == Almacen::sqlite) {
        EXPECT_EQ(modo(d / "datos" / "control.db"), 0600u);
        EXPECT_TRUE(fs::exists(d / "datos" / "control.db-wal"));
        EXPECT_EQ(modo(d / "datos" / "control.db-wal"), 0600u);
    }
    // Signing out ends the token.
    EXPECT_EQ(post(pu, "/salir", {{"sala", sala}, {"ficha", ficha}}).estado, 200);
    EXPECT_EQ(post(pu, "/saldo", {{"sala", sala}, {"ficha", ficha}}).estado, 403);
    sinCredenciales(control.registro(), {"Prueba#123", ficha, llave, pase, "sk_clave_del_canal"});
}

TEST_P(Control, claveRestablecerYCodigosMalos) {
    CarpetaTemporal d;
    ControlHijo control(d / "datos", secreto, {"--prueba"});
    const auto pu = control.puerto();
    auto c = crearCuenta(pu, "luis@ejemplo.com");
    ASSERT_TRUE(c);
    auto bien = post(pu, "/clave", {{"correo", "luis@ejemplo.com"}, {"clave", "Prueba#123"}, {"tipo", "mac"}});
    ASSERT_EQ(bien.estado, 200);
    EXPECT_EQ(bien.cuerpo["sala"], c->sala);
    EXPECT_EQ(post(pu, "/clave", {{"correo", "luis@ejemplo.com"}, {"clave", "Prueba#124"}}).cuerpo["error"],
              "Correo o contraseña incorrectos.");
    EXPECT_EQ(post(pu, "/clave", {{"correo", "nadie@ejemplo.com"}, {"clave", "Prueba#123"}}).estado, 401);

    // Five wrong tries kill a code, even for the right one after them.
    auto pedido = post(pu, "/codigo", {{"correo", "luis@ejemplo.com"}, {"modo", "recuperar"}});
    ASSERT_EQ(pedido.estado, 200);
    const std::string codigo = pedido.cuerpo["codigo"];
    const std::string malo = codigo == "123456" ? "654321" : "123456";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post(pu, "/restablecer", {{"correo", "luis@ejemplo.com"}, {"codigo", malo}, {"clave", "Nueva#4567"}})
                      .estado,
                  400);
    auto muerto = post(pu, "/restablecer", {{"correo", "luis@ejemplo.com"}, {"codigo", codigo}, {"clave", "Nueva#4567"}});
    EXPECT_EQ(muerto.estado, 400);
    EXPECT_NE(muerto.cuerpo["error"].get<std::string>().find("ya no sirve"), std::string::npos);
    // A code of one kind does not open another.
    auto entrar = post(pu, "/codigo", {{"correo", "luis@ejemplo.com"}, {"modo", "entrar"}});
    EXPECT_EQ(post(pu, "/restablecer", {{"correo", "luis@ejemplo.com"}, {"codigo", entrar.cuerpo["codigo"]},
                                        {"clave", "Nueva#4567"}})
                  .estado,
              400);
    EXPECT_EQ(post(pu, "/entrar", {{"correo", "luis@ejemplo.com"}, {"codigo", entrar.cuerpo["codigo"]}}).estado, 200);

    // A fresh code resets the password and signs every device out.
    auto nuevo = post(pu, "/codigo", {{"correo", "luis@ejemplo.com"}, {"modo", "recuperar"}});
    auto r = post(pu, "/restablecer", {{"correo", "luis@ejemplo.com"}, {"codigo", nuevo.cuerpo["codigo"]},
                                       {"clave", "Nueva#4567"}, {"tipo", "mac"}});
    ASSERT_EQ(r.estado, 200) << r.crudo;
    EXPECT_EQ(post(pu, "/saldo", {{"sala", c->sala}, {"ficha", c->ficha}}).estado, 403);
    EXPECT_EQ(post(pu, "/saldo", {{"sala", c->sala}, {"ficha", r.cuerpo["ficha"]}}).estado, 200);
    EXPECT_EQ(post(pu, "/clave", {{"correo", "luis@ejemplo.com"}, {"clave", "Prueba#123"}}).estado, 401);
    EXPECT_EQ(post(pu, "/clave", {{"correo", "luis@ejemplo.com"}, {"clave", "Nueva#4567"}}).estado, 200);
    // Guessing: after ten wrong passwords for one address, even the right one waits.
    for (int i = 0; i < 10; ++i)
        post(pu, "/clave", {{"correo", "luis@ejemplo.com"}, {"clave", "Adivina#" + std::to_string(i)}});
    EXPECT_EQ(post(pu, "/clave", {{"correo", "luis@ejemplo.com"}, {"clave", "Nueva#4567"}}).estado, 429);
    sinCredenciales(control.registro(), {"Prueba#123", "Nueva#4567", c->ficha});
}

TEST_P(Control, reinicioConservaLasCuentasYLaCuentaDePruebaSoloEnModoPrueba) {
    CarpetaTemporal d;
    std::optional<CuentaPrueba> c;
    {
        ControlHijo control(d / "datos", secreto,
                            {"--prueba", "--saldo-inicial", "100", "--cuenta-prueba", "piloto@t.test"});
        c = crearCuenta(control.puerto(), "eva@ejemplo.com");
        ASSERT_TRUE(c);
        EXPECT_EQ(post(control.puerto(), "/clave", {{"correo", "piloto@t.test"}, {"clave", "Piloto#4821"}}).estado, 200);
        EXPECT_EQ(control.detener(), 0) << control.registro();
    }
    {
        ControlHijo control(d / "datos", secreto, {"--correo-orden", "cat > /dev/null"});
        ASSERT_NE(control.puerto(), 0) << control.registro();
        EXPECT_EQ(post(control.puerto(), "/saldo", {{"sala", c->sala}, {"ficha", c->ficha}}).cuerpo["segundos"], 100);
        EXPECT_EQ(post(control.puerto(), "/clave", {{"correo", "eva@ejemplo.com"}, {"clave", "Prueba#123"}}).estado, 200);
        EXPECT_EQ(post(control.puerto(), "/clave", {{"correo", "piloto@t.test"}, {"clave", "Piloto#4821"}}).estado, 401);
        // Outside test mode the code goes to the mail command, not into the answer.
        auto r = post(control.puerto(), "/codigo", {{"correo", "eva@ejemplo.com"}});
        EXPECT_EQ(r.estado, 200);
        EXPECT_FALSE(r.cuerpo.contains("codigo"));
    }
    {
        ControlHijo sinCorreo(d / "datos", secreto, {});
        EXPECT_EQ(sinCorreo.salidaSinArrancar(), 2);
        EXPECT_NE(sinCorreo.registro().find("--correo-orden"), std::string::npos);
    }
    {
        escribir(d / "abierto", "secreto=x\n");
        fs::permissions(d / "abierto", fs::perms::owner_read | fs::perms::others_read);
        ControlHijo mal(d / "datos", secreto, {"--prueba", "--secreto-archivo", (d / "abierto").string()});
        EXPECT_EQ(mal.salidaSinArrancar(), 2);
        EXPECT_NE(mal.registro().find("0600"), std::string::npos);
    }
}

TEST_P(Control, entradaHostil) {
    CarpetaTemporal d;
    ControlHijo control(d / "datos", secreto, {"--prueba"});
    const auto pu = control.puerto();
    asio::io_context io;
    auto conectar = [&] {
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), pu});
        return s;
    };
    auto leerTodo = [](asio::ip::tcp::socket& s) {
        std::string r(4096, '\0');
        boost::system::error_code ec;
        std::size_t n = asio::read(s, asio::buffer(r), ec);
        return r.substr(0, n);
    };
    {
        // Over 1 MiB announced: refused before the body is sent at all.
        auto s = conectar();
        asio::write(s, asio::buffer(std::string("POST /registro HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n")));
        EXPECT_NE(leerTodo(s).find("HTTP/1.1 413"), std::string::npos);
    }
    for (std::string cuerpo : {"[1,2]", "nada", "\"texto\""}) {
        auto r = pedirHttp(pu, "POST", "/registro", cuerpo);
        EXPECT_EQ(r.estado, 400) << cuerpo;
        EXPECT_TRUE(r.cuerpo.contains("error"));
    }
    EXPECT_EQ(post(pu, "/no-existe", Json::object()).estado, 404);
    EXPECT_EQ(pedirHttp(pu, "GET", "/..%2Fcontrol.db").estado, 404);
    EXPECT_EQ(pedirHttp(pu, "GET", "/.oculto").estado, 404);
    // An SQL-looking address is only text.
    EXPECT_EQ(post(pu, "/clave", {{"correo", "o'brien@y.z"}, {"clave", "a' OR '1'='1"}}).estado, 401);

    // A thousand idle connections and one that trickles its headers: an honest client still gets
    // through, and the trickler is cut after 10 s.
    std::vector<asio::ip::tcp::socket> ociosas;
    for (int i = 0; i < 1000; ++i) ociosas.push_back(conectar());
    auto lenta = conectar();
    asio::write(lenta, asio::buffer(std::string("POST /saldo HTTP/1.1\r\nHost")));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(crearCuenta(pu, "honesto@ejemplo.com"));
    EXPECT_EQ(leerTodo(lenta), "");
    const double tardo = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(tardo, 8);  // cut by its 10 s, not at once
    EXPECT_TRUE(control.vivo());
}

TEST_P(Control, salasVinculoYOrdenes) {
    CarpetaTemporal d;
    ControlHijo control(d / "datos", secreto, {"--prueba"});
    const auto pu = control.puerto();
    auto a = crearCuenta(pu, "sala-a@ejemplo.com");
    auto b = crearCuenta(pu, "sala-b@ejemplo.com");
    ASSERT_TRUE(a && b);
    ClienteWs malo(pu, a->sala, b->ficha);
    EXPECT_FALSE(malo.abierto());
    EXPECT_EQ(malo.estadoRechazo(), 403);

    ClienteWs mac(pu, a->sala, a->ficha);
    ASSERT_TRUE(mac.abierto());
    auto cero = mac.esperar("celulares");
    ASSERT_TRUE(cero);
    EXPECT_EQ((*cero)["conectados"], 0);
    ClienteWs macB(pu, b->sala, b->ficha);
    ASSERT_TRUE(macB.abierto());

    // A pairing token the app registers signs a phone in once.
    const std::string vinculo = azarHex(24);
    ASSERT_TRUE(mac.mandar(Json{{"t", "vincular"}, {"ficha", vinculo}}));
    mac.mandar(Json{{"t", "estado"}, {"programa", "p1"}, {"vivo", false}});
    RespuestaHttp cel;
    ASSERT_TRUE(esperar([&] {
        cel = post(pu, "/vinculo", {{"sala", a->sala}, {"ficha", vinculo}});
        return cel.estado == 200;
    }, 5));
    EXPECT_EQ(cel.cuerpo["sala"], a->sala);
    EXPECT_EQ(post(pu, "/vinculo", {{"sala", a->sala}, {"ficha", vinculo}}).estado, 403);
    EXPECT_EQ(post(pu, "/vinculo", {{"sala", b->sala}, {"ficha", azarHex(24)}}).estado, 403);
    auto n = mac.esperar("celulares");
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["vinculados"], 1);

    // The phone's browser signs in with its first message; it gets the last state at once.
    ClienteWs celular(pu, a->sala);
    ASSERT_TRUE(celular.abierto());
    celular.mandar(Json{{"t", "entrar"}, {"ficha", cel.cuerpo["ficha"]}});
    auto estado = celular.esperar("estado");
    ASSERT_TRUE(estado);
    EXPECT_EQ((*estado)["programa"], "p1");
    EXPECT_TRUE(mac.esperar("hola"));
    auto uno = mac.esperar("celulares");
    ASSERT_TRUE(uno);
    EXPECT_EQ((*uno)["conectados"], 1);
    EXPECT_EQ((*uno)["vinculados"], 1);

    // Orders go to the app rebuilt; pictures and pulses to the phones.
    celular.mandar(Json{{"t", "elegir"}, {"id", "pausa"}, {"extra", "no pasa"}});
    auto elegir = mac.esperar("elegir");
    ASSERT_TRUE(elegir);
    EXPECT_EQ(elegir->dump(), R"({"t":"elegir","id":"pausa"})");
    celular.mandar(Json{{"t", "transmitir"}});
    EXPECT_TRUE(mac.esperar("transmitir"));
    mac.mandar(Json{{"t", "vista"}, {"jpg", std::string(40000, 'A')}});
    auto vista = celular.esperar("vista");
    ASSERT_TRUE(vista);
    EXPECT_EQ((*vista)["jpg"].get<std::string>().size(), 40000u);

    // A message over 1 MiB, or not JSON, closes that socket only.
    {
        ClienteWs otro(pu, a->sala, a->ficha);
        ASSERT_TRUE(otro.abierto());
        otro.mandar(std::string((1u << 20) + 10, 'x'));
        EXPECT_TRUE(otro.cerradoPorElServicio());
        ClienteWs tercero(pu, a->sala, a->ficha);
        tercero.mandar(std::string("no es json"));
        EXPECT_TRUE(tercero.cerradoPorElServicio());
    }
    mac.mandar(Json{{"t", "pulso"}, {"vivo", true}});
    EXPECT_TRUE(celular.esperar("pulso"));

    // "desvincular" signs every phone out.
    mac.mandar(Json{{"t", "desvincular"}});
    EXPECT_TRUE(celular.esperar("fuera"));
    EXPECT_TRUE(celular.cerradoPorElServicio());
    std::optional<Json> fin;
    while ((fin = mac.esperar("celulares")) && (*fin)["vinculados"] != 0) {
    }
    EXPECT_TRUE(fin);
    ClienteWs vuelve(pu, a->sala);
    vuelve.mandar(Json{{"t", "entrar"}, {"ficha", cel.cuerpo["ficha"]}});
    EXPECT_TRUE(vuelve.esperar("fuera"));
    // Nothing of room A ever reached room B.
    EXPECT_FALSE(macB.esperar("hola", 0.5));
    sinCredenciales(control.registro(), {a->ficha, vinculo, cel.cuerpo["ficha"]});
}

TEST_P(Control, actualizacionesDesdeSuCarpeta) {
    CarpetaTemporal d;
    fs::create_directories(d / "act");
    escribir(d / "act" / "version.json", R"({"build":"12","sha256":"ab","version":"1.2","notas":"n","firma":"ZmlybWE="})");
    escribir(d / "act" / "app.zip", std::string("PK\x03\x04zip", 7));
    ControlHijo control(d / "datos", secreto, {"--prueba", "--actualizaciones", (d / "act").string()});
    auto v = pedirHttp(control.puerto(), "GET", "/app/version");
    EXPECT_EQ(v.estado, 200);
    EXPECT_EQ(v.cuerpo["build"], "12");
    EXPECT_EQ(v.cuerpo["firma"], "ZmlybWE=");  // the signature reaches the app as published
    auto z = pedirHttp(control.puerto(), "GET", "/app/zip");
    EXPECT_EQ(z.crudo, std::string("PK\x03\x04zip", 7));
    auto pagina = pedirHttp(control.puerto(), "GET", "/");
    EXPECT_EQ(pagina.estado, 200);
    EXPECT_NE(pagina.crudo.find("<html"), std::string::npos);
}

// The base's password never goes on the command line (anyone sees it with ps): refused, and not
// repeated in the log.
TEST(ControlAyuda, laDireccionDeLaBaseNoLlevaContrasena) {
    CarpetaTemporal d;
    ControlHijo control(d / "datos", secreto, {"--prueba", "--base", "postgresql://yo:clave-oculta@127.0.0.1/x"});
    EXPECT_EQ(control.salidaSinArrancar(), 1);
    EXPECT_NE(control.registro().find("PGPASSFILE"), std::string::npos) << control.registro();
    EXPECT_EQ(control.registro().find("clave-oculta"), std::string::npos);
}

TEST(ControlAyuda, nombraCadaOpcion) {
    std::string salida;
    FILE* f = popen((std::string(TM_BIN) + "/tremolante-control --help").c_str(), "r");
    ASSERT_TRUE(f);
    char b[4096];
    std::size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) salida.append(b, n);
    EXPECT_EQ(pclose(f), 0);
    for (const char* o : {"--escuchar", "--datos", "--secreto-archivo", "--relay", "--web", "--actualizaciones",
                          "--correo-orden", "--prueba", "--saldo-inicial", "--cuenta-prueba", "--vida-pase"})
        EXPECT_NE(salida.find(o), std::string::npos) << o;
}
