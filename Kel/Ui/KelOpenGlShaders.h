// The program texts of the video renderer (GLSL 1.10, as compatibility
// contexts take them without a version line).
#ifndef KEL_UI_KELOPENGLSHADERS_H
#define KEL_UI_KELOPENGLSHADERS_H

// String literal joining puts this text at the head of each fragment program below, never of a
// vertex program, because GLSL ES gives fragment floats no default precision. Each directive needs
// its own line, hence the newlines inside the text. The macro is undefined at the end of the
// header; by then the strings already contain it.
#define KEL_GL_ES_GUARD "#ifdef GL_ES\nprecision mediump float;\n#endif\n"

// Position by the projection; texture and noise coordinates passed through.
inline constexpr const char *kelOpenGlTextureVertexShader =
    "attribute vec4 myVertex;\n"
    "attribute vec2 myTexCoord;\n"
    "attribute vec2 myNoiseCoord;\n"
    "uniform mat4 projection;\n"
    "varying vec2 texCoord;\n"
    "varying vec2 noiseCoord;\n"
    "void main() {\n"
    "    gl_Position = projection * myVertex;\n"
    "    texCoord = myTexCoord;\n"
    "    noiseCoord = myNoiseCoord;\n"
    "}\n";

// Three luminance planes to RGB (BT.601 studio range, offsets folded into
// the constants); optionally sharpened (luma against its eight neighbours)
// and dithered (noise about 0.2 added to all three).
inline constexpr const char *kelOpenGlPictureFragmentShader =
    KEL_GL_ES_GUARD
    "uniform sampler2D textureY;\n"
    "uniform sampler2D textureU;\n"
    "uniform sampler2D textureV;\n"
    "varying vec2 texCoord;\n"
    "#ifdef DO_SHARPEN\n"
    "uniform float dx;\n"
    "uniform float dy;\n"
    "uniform float sharpenWeight;\n"
    "#endif\n"
    "#ifdef DO_DITHER\n"
    "uniform sampler2D noiseTexture;\n"
    "uniform float ditherWeight;\n"
    "varying vec2 noiseCoord;\n"
    "#endif\n"
    "void main() {\n"
    "    float y = texture2D(textureY, texCoord).r;\n"
    "#ifdef DO_SHARPEN\n"
    "    float around = texture2D(textureY, texCoord + vec2(-dx, -dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(0.0, -dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(dx, -dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(-dx, 0.0)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(dx, 0.0)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(-dx, dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(0.0, dy)).r\n"
    "                 + texture2D(textureY, texCoord + vec2(dx, dy)).r;\n"
    "    y += sharpenWeight * (8.0 * y - around);\n"
    "#endif\n"
    "    float u = texture2D(textureU, texCoord).r;\n"
    "    float v = texture2D(textureV, texCoord).r;\n"
    "#ifdef DO_DITHER\n"
    "    float yn = ditherWeight * (texture2D(noiseTexture, noiseCoord).r - 0.2);\n"
    "    y += yn;\n"
    "    u += 0.5 * yn;\n"
    "    v += 0.5 * yn;\n"
    "#endif\n"
    "    float yy = 1.164 * y;\n"
    "    gl_FragColor = vec4(yy + 1.59375 * v - 0.8672,\n"
    "                        yy - 0.390625 * u - 0.8125 * v + 0.53125,\n"
    "                        yy + 2.015625 * u - 1.078125,\n"
    "                        1.0);\n"
    "}\n";

// The texel goes out unchanged, alpha included, so any transparency is left to the blend state of
// the draw. Its texCoord must come from a vertex program that writes it, as
// kelOpenGlTextureVertexShader does; the noiseCoord written there simply stays unread. The sampler
// is named texture, which GLSL 1.30 turned into a built-in function, so the name ties this text to
// the older dialect.
inline constexpr const char *kelOpenGlRgbaFragmentShader =
    KEL_GL_ES_GUARD
    "uniform sampler2D texture;\n"
    "varying vec2 texCoord;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(texture, texCoord);\n"
    "}\n";

// The product works from right to left: modelView places the vertex first, then projection maps it
// to clip space. With a modelView that moves by (10, 20), the vertex (1, 2) reaches the projection
// as (11, 22). It writes no varyings, so it fits a fragment program that reads none.
inline constexpr const char *kelOpenGlColorVertexShader =
    "uniform mat4 projection;\n"
    "uniform mat4 modelView;\n"
    "attribute vec4 myVertex;\n"
    "void main() {\n"
    "    gl_Position = projection * modelView * myVertex;\n"
    "}\n";

// One uniform colours the whole draw, so a change of colour needs a new uniform value and another
// draw call, not new vertices.
inline constexpr const char *kelOpenGlColorFragmentShader =
    KEL_GL_ES_GUARD
    "uniform vec4 color;\n"
    "void main() {\n"
    "    gl_FragColor = color;\n"
    "}\n";

#undef KEL_GL_ES_GUARD

#endif
