#include "comun/sin_clave.h"

#include <gtest/gtest.h>

using namespace tt;

TEST(SinClave, ningunaFormaDejaVerLaClave) {
    EXPECT_EQ(sinClave("rtmps://ingesta.example/app/sk_us-west_abc123"), "rtmps://ingesta.example/app/…");
    EXPECT_EQ(sinClave("rtmp://127.0.0.1:1938/live/prueba"), "rtmp://127.0.0.1:1938/live/…");
    // The key field holding a whole address, or an address whose only path element is the key.
    EXPECT_EQ(sinClave("rtmps://ingesta.example/app/rtmp://otro/app/SECRETO"), "rtmps://ingesta.example/app/…");
    EXPECT_EQ(sinClave("rtmp://host/SECRETO"), "rtmp://host/…");
    EXPECT_EQ(sinClave("rtmp://host?clave=SECRETO"), "rtmp://host/…");
    EXPECT_EQ(sinClave("rtmp://usuario:SECRETO@host/app/x"), "rtmp://…@host/app/…");
    EXPECT_EQ(sinClave("rtmp://host//SECRETO"), "rtmp://host/…");
    EXPECT_EQ(sinClave("SECRETO"), "…");
    EXPECT_EQ(sinClave("rtmp://host"), "rtmp://host");
}
