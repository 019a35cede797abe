#version 330 core
// Overlay quads: white text whose alpha is the glyph coverage held in the canvas texture,
// or (colorSource 1) the texture's own colour and alpha, for backdrops and graphs.

uniform sampler2D texDiffuse;
uniform int colorSource;

in vec2 textureCoordinate;

out vec4 Color;

void main()
{
    vec4 texel = texture(texDiffuse, textureCoordinate);
    if (colorSource == 1)
        Color = texel;
    else
        Color = vec4(1.0, 1.0, 1.0, texel.r);
}
